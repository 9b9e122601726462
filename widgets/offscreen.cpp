#include "widgets/offscreen.h"

#include "platform/system.h"

#include <QByteArray>
#include <QtGlobal>

namespace widgets {

void useOffscreenWithoutDisplay()
{
    if (!platform::hasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}

} // namespace widgets
