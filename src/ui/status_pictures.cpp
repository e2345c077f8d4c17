/*
 * Draws the window's small pictures with QPainter at run time, each scaled from the size asked
 * for, and takes the message pictures from the current style.
 */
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
    // Below 8 pixels the lamp is drawn at 8, so the gradient and outline still fit.
    size = std::max(size, 8);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = !lit ? QColor(0x9a, 0x9a, 0x9a)
                        : on ? QColor(0x1e, 0xb4, 0x1e)
                             : QColor(0xd0, 0x20, 0x20);
    // The gradient's centre sits at 35% of the size towards the top-left and its radius is 60% of
    // the size, so the lamp shows a highlight fading to the base colour.
    QRadialGradient glow(size * 0.35, size * 0.35, size * 0.6);
    glow.setColorAt(0, base.lighter(170));
    glow.setColorAt(1, base);
    p.setBrush(glow);
    p.setPen(QPen(base.darker(160), 1));
    // Inset by 1 pixel so the 1-pixel outline is not clipped: at size 16 the circle spans 1 to 15.
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

QPixmap trouble_pixmap(int size)
{
    // Clamped to 16 so the pen widths below stay at least 1 pixel (16/16) and about 1.8 (16/9).
    size = std::max(size, 16);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A warning sign in the trouble colour with a white exclamation mark.
    QPainterPath sign;
    sign.moveTo(s * 0.50, s * 0.08);
    sign.lineTo(s * 0.95, s * 0.90);
    sign.lineTo(s * 0.05, s * 0.90);
    sign.closeSubpath();
    p.setPen(QPen(QColor(0x7a, 0x2c, 0x00), s / 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xe0, 0x6c, 0x00));
    p.drawPath(sign);
    p.setPen(QPen(Qt::white, s / 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.50, s * 0.36), QPointF(s * 0.50, s * 0.62));
    // The round cap turns the point into a dot as wide as the bar's pen.
    p.drawPoint(QPointF(s * 0.50, s * 0.77));
    return pixmap;
}

QPixmap message_pixmap(MessagePicture picture, int size)
{
    // Warning is kept for any picture not matched below.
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
    // One pixmap per size lets the QIcon hand out the closest one for each use.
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
        // Two rows of five holes, x from 22% to 78% in steps of 14%; the upper row's holes are
        // larger (radius 4% against 2.5%).
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(s * (0.22 + i * 0.14), s * 0.42), s * 0.04, s * 0.04);
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(s * (0.22 + i * 0.14), s * 0.58), s * 0.025, s * 0.025);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace dnc
