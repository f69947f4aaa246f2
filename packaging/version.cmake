# The version of the Debian packages and their changelog.
#
# A build from a git checkout is VELK_BASE_VERSION with the number of commits
# that lead to it (0.7.36+git300): every commit's packages tell themselves
# apart, and those of a later commit compare greater, so that an upgrade or a
# repository offers them. Its changelog starts with an entry for that commit.
# Outside a checkout (a copy of the sources) the version is VELK_BASE_VERSION
# and the changelog is packaging/changelog as it stands.
#
# Sets VELK_PACKAGE_VERSION and writes the changelog to VELK_CHANGELOG; the
# configuration is made again whenever the checkout's HEAD moves.

find_package(Git QUIET)
set(VELK_PACKAGE_VERSION ${VELK_BASE_VERSION})
set(velk_changelog_head "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)

if(GIT_FOUND)
  # Only a checkout of these sources counts, not one they happen to lie in.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE velk_top
                  RESULT_VARIABLE velk_git_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(velk_git_result EQUAL 0)
    file(REAL_PATH "${velk_top}" velk_top)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" velk_source)
  endif()
  if(velk_git_result EQUAL 0 AND velk_top STREQUAL velk_source)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE velk_commits
                    RESULT_VARIABLE velk_git_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h%n%cD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE velk_commit
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(velk_git_result EQUAL 0 AND velk_commits MATCHES "^[0-9]+$" AND velk_commit MATCHES "^([0-9a-f]+)\n(.+)$")
      set(VELK_PACKAGE_VERSION ${VELK_BASE_VERSION}+git${velk_commits})
      set(velk_changelog_head
          "velk (${VELK_PACKAGE_VERSION}) unstable; urgency=medium\n\n  * Built from commit ${CMAKE_MATCH_1}.\n\n -- ${CPACK_PACKAGE_CONTACT}  ${CMAKE_MATCH_2}\n\n")
      # Every move of HEAD (a commit, a checkout, a rebase) is in its log;
      # HEAD itself and the branch it names cover a checkout without one.
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE velk_branch
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      foreach(velk_path logs/HEAD HEAD packed-refs ${velk_branch})
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${velk_path}
                        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE velk_path
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(EXISTS "${velk_path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velk_path})
        endif()
      endforeach()
    endif()
  endif()
endif()
if(VELK_PACKAGE_VERSION STREQUAL VELK_BASE_VERSION)
  message(STATUS "Package version ${VELK_PACKAGE_VERSION}: not built from a git checkout of these sources")
endif()

file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog velk_changelog)
# Replaced only when it changed, so that an unchanged changelog is not packed again.
file(WRITE ${VELK_CHANGELOG}.new "${velk_changelog_head}${velk_changelog}")
file(COPY_FILE ${VELK_CHANGELOG}.new ${VELK_CHANGELOG} ONLY_IF_DIFFERENT)
file(REMOVE ${VELK_CHANGELOG}.new)
