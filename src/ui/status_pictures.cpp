#include "ui/status_pictures.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStyle>

namespace dnc
{

QPixmap flow_pixmap(bool on, int size, bool lit)
{
    size = std::max(size, 8);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = !lit ? QColor(0x9a, 0x9a, 0x9a)
                        : on ? QColor(0x1e, 0xb4, 0x1e)
                             : QColor(0xd0, 0x20, 0x20);
    QRadialGradient glow(size * 0.35, size * 0.35, size * 0.6);
    glow.setColorAt(0, base.lighter(170));
    glow.setColorAt(1, base);
    p.setBrush(glow);
    p.setPen(QPen(base.darker(160), 1));
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

QPixmap port_closed_pixmap(int size)
{
    size = std::max(size, 16);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The plug: a trapezoid shell with pins.
    QPainterPath shell;
    shell.moveTo(s * 0.12, s * 0.30);
    shell.lineTo(s * 0.88, s * 0.30);
    shell.lineTo(s * 0.78, s * 0.66);
    shell.lineTo(s * 0.22, s * 0.66);
    shell.closeSubpath();
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), s / 20));
    p.setBrush(QColor(0xb8, 0xb8, 0xb8));
    p.drawPath(shell);
    p.setBrush(QColor(0x40, 0x40, 0x40));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(s * (0.26 + i * 0.12), s * 0.42), s * 0.035, s * 0.035);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(s * (0.32 + i * 0.12), s * 0.54), s * 0.035, s * 0.035);
    // The bar across it.
    p.setPen(QPen(QColor(0xd0, 0x10, 0x10), s / 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.85, s * 0.12));
    return pixmap;
}

QPixmap message_pixmap(MessagePicture picture, int size)
{
    QStyle::StandardPixmap which = QStyle::SP_MessageBoxWarning;
    if (picture == MessagePicture::Stop)
        which = QStyle::SP_MessageBoxCritical;
    else if (picture == MessagePicture::Question)
        which = QStyle::SP_MessageBoxQuestion;
    else if (picture == MessagePicture::Information)
        which = QStyle::SP_MessageBoxInformation;
    return QApplication::style()->standardIcon(which).pixmap(size, size);
}

QIcon program_icon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        p.setBrush(QColor(0x1f, 0x4e, 0x8c));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
        // A strip of tape with its feed holes.
        p.setBrush(QColor(0xf2, 0xe6, 0xb0));
        p.drawRect(QRectF(s * 0.12, s * 0.30, s * 0.76, s * 0.40));
        p.setBrush(QColor(0x1f, 0x4e, 0x8c));
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(s * (0.22 + i * 0.14), s * 0.42), s * 0.04, s * 0.04);
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(s * (0.22 + i * 0.14), s * 0.58), s * 0.025, s * 0.025);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace dnc
