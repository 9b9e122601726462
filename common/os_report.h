#pragma once
// The operating-system report that both driver programs keep in a memo of their main window.
#include "platform/os_record.h"

#include <QStringList>

class QPlainTextEdit;

namespace common {

// The nine report lines: the summary, then name, architecture, platform, build, version and
// service-pack numbers.
QStringList osReportLines(const platform::OsRecord& record);

// Replaces the memo's text with the report.
void WriteOsReport(QPlainTextEdit& memo, const platform::OsRecord& record);

} // namespace common
