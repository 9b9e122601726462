#pragma once
// Qt's own texts (the standard buttons of message boxes, the file dialog) in the language the
// program speaks.
#include <cstdint>

class QTranslator;

namespace widgets {

inline constexpr std::uint32_t kJapaneseLcid = 1041;

// For a Japanese user locale installs Qt's Japanese translation into the application, so that
// standard buttons read はい/いいえ as the system's own boxes do; other locales keep Qt's English
// texts. Returns the installed translator (owned by the application), or null when none was
// installed: without the translation files the texts stay English.
QTranslator* loadQtTranslation(std::uint32_t userLcid);

} // namespace widgets
