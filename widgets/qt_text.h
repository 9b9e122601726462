#pragma once
// Texts between the windows (UTF-16 QString) and the rest of the programs (UTF-8; ANSI for the
// FTDI link).
#include "platform/text.h"

#include <QString>

#include <string>
#include <string_view>

inline QString qtext(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

inline std::string ansi(const QString& text)
{
    return platform::utf16ToAnsi(text.toStdU16String());
}
