// The report's text, built without touching any file: the report file's
// extension for a game's flags, and the template filled with one game's values.
#pragma once
#include "report/VelkReport.h"

#include <ctime>
#include <string>
#include <string_view>

// "sc" or "bw", then "l" for ladder, "pgl" for PGL and "t" for team games.
std::string ReportExtension(uint32_t flagsA, uint32_t flagsB);

// The template with every placeholder replaced in one pass (inserted values
// are not scanned again) and every line ending as CR LF. Texts in the records
// are read only up to the end of their fields.
std::string FillReportTemplate(std::string_view reportTemplate, uint32_t flagsA, time_t startTime, time_t now,
                               const ReportPlayer* records, uint32_t count, const char* mapName);
