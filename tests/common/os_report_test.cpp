#include "common/os_report.h"

#include <QPlainTextEdit>

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;

platform::OsRecord windows7()
{
    platform::OsRecord record;
    record.name = "Windows 7";
    record.platform = platform::OsPlatform::kWindows;
    record.platformName = "Windows";
    record.architecture = platform::OsArchitecture::kIntelX64;
    record.machine = "x64";
    record.major = 6;
    record.minor = 1;
    record.build = 7601;
    record.servicePackMajor = 1;
    record.summary = "Windows 7 Service Pack 1 (Version 6.1, Build 7601, 64-bit Edition)";
    return record;
}

QStringList memoLines(const QPlainTextEdit& memo)
{
    return memo.toPlainText().split(QLatin1Char('\n'));
}

TEST(OsReport, WritesNineLinesAndReplacesAnEarlierReport)
{
    QPlainTextEdit memo(QStringLiteral("Memo1"));
    platform::OsRecord first = windows7();
    first.architecture = platform::OsArchitecture::kIntelX86;
    common::WriteOsReport(memo, first);
    common::WriteOsReport(memo, windows7());

    EXPECT_THAT(memoLines(memo),
                ElementsAre(QStringLiteral("Windows 7 Service Pack 1 (Version 6.1, Build 7601, 64-bit Edition)"),
                            QStringLiteral("Name: Windows 7"), QStringLiteral("Architecture: IntelX64"),
                            QStringLiteral("Platform: Windows"), QStringLiteral("Build: 7601"),
                            QStringLiteral("Major: 6"), QStringLiteral("Minor: 1"),
                            QStringLiteral("Service Pack - Major: 1"), QStringLiteral("Service Pack - Minor: 0")));
}

TEST(OsReport, NamesTheRealSystemAsItIs)
{
    const platform::OsRecord record = platform::currentOsRecord();
#ifdef _WIN32
    EXPECT_EQ(record.platform, platform::OsPlatform::kWindows);
#else
    EXPECT_EQ(record.platform, platform::OsPlatform::kOther);
    EXPECT_FALSE(record.platformName.empty());
    EXPECT_FALSE(record.machine.empty());
#endif
    const QStringList lines = common::osReportLines(record);
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[3], QStringLiteral("Platform: ") + QString::fromStdString(record.platformName));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Version %1.%2").arg(record.major).arg(record.minor)));
}

} // namespace
