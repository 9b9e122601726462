/*
 * Loads one Qt catalogue for a single locale value and hands it to the running application.
 */
#include "widgets/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace widgets {

QTranslator* loadQtTranslation(std::uint32_t userLcid)
{
    if (userLcid != kJapaneseLcid)
        return nullptr;
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // If either step fails, the unique_ptr deletes the translator, which also detaches it from its
    // parent.
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator.release();
}

} // namespace widgets
