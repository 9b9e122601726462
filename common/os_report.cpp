/*
 * Turns an operating-system record into labelled text lines and shows them, joined into one text,
 * in a memo; building the lines needs no widget.
 */
#include "common/os_report.h"
#include "widgets/qt_text.h"

#include <QPlainTextEdit>

namespace common {

namespace {

QString architectureText(const platform::OsRecord& record)
{
    switch (record.architecture) {
    case platform::OsArchitecture::kIntelX86:
        return QStringLiteral("IntelX86");
    case platform::OsArchitecture::kIntelX64:
        return QStringLiteral("IntelX64");
    case platform::OsArchitecture::kOther:
        // Leaves the switch for the fallback below: kOther, like a value outside the enumerators,
        // shows the record's own machine text instead of a fixed name.
        break;
    }
    return qtext(record.machine);
}

} // namespace

QStringList osReportLines(const platform::OsRecord& record)
{
    return {
        qtext(record.summary),
        QStringLiteral("Name: ") + qtext(record.name),
        QStringLiteral("Architecture: ") + architectureText(record),
        QStringLiteral("Platform: ") + qtext(record.platformName),
        QStringLiteral("Build: %1").arg(record.build),
        QStringLiteral("Major: %1").arg(record.major),
        QStringLiteral("Minor: %1").arg(record.minor),
        QStringLiteral("Service Pack - Major: %1").arg(record.servicePackMajor),
        QStringLiteral("Service Pack - Minor: %1").arg(record.servicePackMinor),
    };
}

void WriteOsReport(QPlainTextEdit& memo, const platform::OsRecord& record)
{
    // The separator goes only between lines, so nine entries give eight breaks and no empty last
    // line.
    memo.setPlainText(osReportLines(record).join(QLatin1Char('\n')));
}

} // namespace common
