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
    // Qt's own folder where the system has one (Linux), else the copy built into the program.
    const QString name = QStringLiteral("qtbase_ja");
    const bool loaded = translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
                        translator->load(name, QStringLiteral(":/translations"));
    if (!loaded || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator.release();
}

} // namespace widgets
