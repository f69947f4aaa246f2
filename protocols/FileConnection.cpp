/*
 * Serves files to download clients. OnData collects request bytes in m_pending, and Advance
 * alternates between ServeNextRequest, which parses one request and opens its file, and
 * QueueNextPiece, which queues the open file in pieces of kReadStep bytes. OnSend calls Advance
 * again as sending goes on, so a file goes out piece by piece. The next pending request is served
 * only once StopSending has closed the current file.
 */
#include "protocols/FileConnection.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "world/ChatEvent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

CFileConnection::CFileConnection()
{
    SetKind(SOCKET_KIND_FILE);
}

void CFileConnection::OnData(uint32_t fill, const uint8_t*)
{
    // On a failed read the buffer is cut back to its old size, so no unread bytes stay among the
    // pending requests.
    size_t old = m_pending.size();
    m_pending.resize(old + fill);
    if (!ReadData(fill, m_pending.data() + old)) {
        m_pending.resize(old);
        return;
    }
    Advance();
    // Requests wait here while a file is being sent; more than one whole
    // request's worth of them is no client's doing.
    if (!IsClosing() && m_pending.size() > FileRequest::kMaxLength) {
        thePeerLog.Write(PeerAddress(), "bad frame", LOG_ERROR, "Too many filerequests from %s. Closing connection",
                         PeerAddress().c_str());
        SetClosing();
    }
}

void CFileConnection::OnSend(int error)
{
    // The base class handles the send first, then Advance refills the queue from the open file.
    CBufferedConnection::OnSend(error);
    Advance();
}

void CFileConnection::Advance()
{
    // Queueing a piece outside a pass of the pump sends at once through
    // OnSend, which comes back here.
    if (m_bAdvancing)
        return;
    m_bAdvancing = true;
    while (!IsClosing()) {
        if (m_pFile) {
            // The pass stops while at least a piece's worth is queued; OnSend calls Advance again
            // later.
            if (GetQueueLength() >= kReadStep)
                break;
            QueueNextPiece();
        } else if (!ServeNextRequest()) {
            break;
        }
    }
    m_bAdvancing = false;
}

bool CFileConnection::ServeNextRequest()
{
    FileRequest request;
    switch (ParseFileRequest(m_pending.data(), m_pending.size(), request)) {
    case FileRequestParse::Incomplete:
        return false;
    case FileRequestParse::Malformed: {
        // The length comes from the first two bytes, low byte first: 0x30 0x00 gives 48.
        unsigned length = m_pending[0] | m_pending[1] << 8;
        thePeerLog.Write(PeerAddress(), "bad frame", LOG_ERROR,
                         "Bad filerequest from %s (length %u). Closing connection", PeerAddress().c_str(), length);
        SetClosing();
        return false;
    }
    case FileRequestParse::Complete:
        break;
    }
    // A client with a whole request counts as logged on: a long download is never cut.
    thePreLogonGate.LoggedOn(this);
    // Exactly the request's own bytes are removed, so a following request stays at the front.
    m_pending.erase(m_pending.begin(), m_pending.begin() + request.wLength);
    Serve(request);
    return !IsClosing();
}

void CFileConnection::Serve(const FileRequest& request)
{
    thePeerLog.Write(PeerAddress(), "file request", LOG_INFO, "Filerequest from %s", PeerAddress().c_str());
    ServedFile served;
    // Only names that FindServedFile knows are served; any other name closes the connection.
    if (!FindServedFile(request.strName, served)) {
        thePeerLog.Write(PeerAddress(), "file request", LOG_ERROR, "Filerequest for %s refused",
                         LineSafe(request.strName).c_str());
        SetClosing();
        return;
    }
    const std::string& directory =
        served.directory == ServedFile::Banner ? theConfig.m_strBannerDirectory : theConfig.m_strDataDirectory;
    std::string path = FindFileNoCase(directory, served.strFileName);
    int error = ENOENT;
    std::unique_ptr<FILE, FileCloser> file;
    if (!path.empty()) {
        const int fd = OpenServedFile(path);
        // errno is taken right after the open, before another call can change it.
        error = errno;
        if (fd >= 0) {
            file.reset(fdopen(fd, "rb"));
            if (!file) {
                error = errno;
                // fdopen failed, so the descriptor is still open and is closed here.
                close(fd);
            }
        }
    }
    if (!file) {
        thePeerLog.Write(PeerAddress(), "file request", LOG_ERROR, "Can't open file %s:%s",
                         (path.empty() ? JoinPath(directory, served.strFileName) : path).c_str(), strerror(error));
        SetClosing();
        return;
    }
    long size = fseek(file.get(), 0, SEEK_END) == 0 ? ftell(file.get()) : -1;
    // The reply header takes the size as 32 bits, so larger files are refused.
    if (size < 0 || static_cast<unsigned long>(size) > UINT32_MAX) {
        thePeerLog.Write(PeerAddress(), "file request", LOG_ERROR,
                         "Can't send file %s: its size is not known or too large", path.c_str());
        SetClosing();
        return;
    }
    thePeerLog.Write(PeerAddress(), "file request", LOG_INFO, "Sending %s Size %ld", path.c_str(), size);
    // A request naming kHeaderlessFile gets no reply header; its bytes go out alone.
    if (request.strName != kHeaderlessFile) {
        std::vector<uint8_t> header = BuildFileReplyHeader(request, static_cast<uint32_t>(size));
        SendData(header.data(), header.size());
    }
    // A start past the end is clamped: a 1000-byte file asked from 1500 gets its header and no
    // data.
    long start = std::min<long>(request.dwStartPosition, size);
    if (start == size)
        return;
    if (fseek(file.get(), start, SEEK_SET) != 0) {
        thePeerLog.Write(PeerAddress(), "file request", LOG_ERROR, "Can't read file %s:%s", path.c_str(),
                         strerror(errno));
        SetClosing();
        return;
    }
    m_pFile = std::move(file);
    m_strPath = path;
    // E.g. a 1000-byte file from 400 leaves 600 bytes for the pieces Advance queues.
    m_qwRemaining = static_cast<uint64_t>(size - start);
}

void CFileConnection::QueueNextPiece()
{
    // Each piece is kReadStep bytes or the rest, whichever is smaller.
    std::vector<uint8_t> piece(std::min<uint64_t>(kReadStep, m_qwRemaining));
    size_t got = fread(piece.data(), 1, piece.size(), m_pFile.get());
    if (got < piece.size()) {
        // The file shrank (or failed) under us: the client was promised more.
        thePeerLog.Write(PeerAddress(), "file request", LOG_ERROR, "Can't read file %s:%s", m_strPath.c_str(),
                         ferror(m_pFile.get()) ? strerror(errno) : "file ended early");
        StopSending();
        SetClosing();
        return;
    }
    m_qwRemaining -= got;
    // The file closes before its last piece is queued, so the next pass of Advance turns to the
    // next pending request.
    if (m_qwRemaining == 0)
        StopSending();
    SendData(piece.data(), piece.size());
}

void CFileConnection::StopSending()
{
    m_pFile.reset();
    m_strPath.clear();
    m_qwRemaining = 0;
}
