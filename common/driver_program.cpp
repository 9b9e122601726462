/*
 * Gives Qt windows a fixed size and a centred position, and adapts their contents to the fonts
 * actually in use. The layout helpers measure live geometry, so they need widgets that already
 * have their position and size. Where a wrapped label pushes a control down, wrapAtWindowEdge has
 * to run before placeBelow, which reads the label's new bottom edge.
 */
#include "common/driver_program.h"

#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace common {

std::uintptr_t promptOwner(QWidget& window)
{
    // winId() creates a native window if there is none yet, so it is called on the windows
    // platform alone.
    return QGuiApplication::platformName() == QStringLiteral("windows") ? static_cast<std::uintptr_t>(window.winId())
                                                                        : 0;
}

void makeFixedMainWindow(QWidget& window, QSize clientSize)
{
    // This replaces the whole set of flags, and Qt hides a visible widget when they change, so
    // call it before the window is shown.
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window.setFixedSize(clientSize);
}

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    const QSize area = screen->geometry().size();
    const QSize outer = window.frameGeometry().size();
    window.move((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
}

namespace {

// The height that the memo's text takes, wrapped at the memo's width, margins included.
int textHeight(const QPlainTextEdit& memo, const QFont& font)
{
    const int margin = static_cast<int>(memo.document()->documentMargin());
    const int width = memo.viewport()->width() - 2 * margin;
    // The rectangle is practically unlimited in height, so only the width decides where lines
    // break.
    const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, width, std::numeric_limits<int>::max() / 2),
                                                         Qt::TextWordWrap, memo.toPlainText());
    return bounds.height() + 2 * margin;
}

} // namespace

void fitWithoutScrollBar(QPlainTextEdit& memo)
{
    constexpr int kSmallestPixels = 9;
    // Turned off before measuring, since a visible bar would narrow the viewport that textHeight
    // wraps at.
    memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = memo.font();
    // A font set in points reports a pixel size of -1; the loop needs a real one to count down
    // from.
    if (font.pixelSize() <= 0)
        font.setPixelSize(QFontInfo(font).pixelSize());
    while (textHeight(memo, font) > memo.viewport()->height() && font.pixelSize() > kSmallestPixels)
        font.setPixelSize(font.pixelSize() - 1);
    memo.setFont(font);
}

namespace {

QPixmap makerLogo()
{
    QPixmap logo(156, 31);
    // A new pixmap's contents are undefined until it is filled.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
    painter.drawRoundedRect(QRectF(1, 3, 25, 25), 5, 5);
    painter.setBrush(QColor(0xf2, 0xa9, 0x00));
    painter.drawEllipse(QRectF(8, 10, 11, 11));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(19);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    painter.setFont(font);
    // The shapes were drawn without a pen, but text is drawn with the pen, so it needs one again.
    painter.setPen(QColor(0x1f, 0x4e, 0x8c));
    painter.drawText(QRectF(31, 0, 125, 31), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("KESTROVA"));
    return logo;
}

} // namespace

QLabel* makeLogoPicture(QWidget* parent)
{
    auto* picture = new QLabel(parent);
    picture->setPixmap(makerLogo());
    picture->setAlignment(Qt::AlignCenter);
    // Not interactive, yet drawn in its colours (a disabled label would grey the picture).
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    return picture;
}

void wrapAtWindowEdge(QLabel& label)
{
    constexpr int kRightMargin = 8;
    const int width = label.parentWidget()->width() - label.x() - kRightMargin;
    // Wrapping comes first so that heightForWidth counts the broken lines. In a parent 400 wide, a
    // label at x = 20 gets a width of 372.
    label.setWordWrap(true);
    label.resize(width, label.heightForWidth(width));
}

void placeBelow(QWidget& control, int designedTop, const QWidget& above, int gap)
{
    // bottom() is the last row inside the widget, hence the + 1. With above at top 100, height 40
    // and gap 6, a designed top of 120 becomes 146, while 160 stays.
    control.move(control.x(), std::max(designedTop, above.geometry().bottom() + 1 + gap));
}

} // namespace common
