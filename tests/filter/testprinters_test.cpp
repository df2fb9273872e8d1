// GoogleTest prints Qt's strings and byte arrays as text in a failure, in every test program: the
// printers (tests/support/printers.h) come with the tests' precompiled header, so this file
// includes nothing for them.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

TEST(TestPrinters, QtStringsAndBytesPrintAsQuotedText)
{
    const struct {
        std::string printed;
        std::string expected;
    } cases[] = {
        {::testing::PrintToString(QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")), "\"-A OUTPUT -j MIVO_FILTER_OUT\""},
        {::testing::PrintToString(QString::fromUtf8("Wörter \"quoted\"\n\t\x01")), "\"Wörter \\\"quoted\\\"\\n\\t\\x01\""},
        {::testing::PrintToString(QString()), "null QString"},
        {::testing::PrintToString(QStringLiteral("")), "\"\""},
        {::testing::PrintToString(QByteArray("WATCHDOG=1\0x", 12)), "\"WATCHDOG=1\\x00x\""},
        {::testing::PrintToString(QStringList{QStringLiteral("a"), QStringLiteral("b")}), "{ \"a\", \"b\" }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.printed, c.expected);
}
