/*
 * Shows the machines as a list: a list model keeps one MachineItem per machine, a delegate paints
 * each item as three lines of text beside a mode stripe, and the panel owns both and turns its
 * setters into changes of the model. Each setter checks the machine index, changes the item and
 * tells the view that this one row changed, so only that row is repainted. The delegate reads the
 * model's items directly; data() serves only the display, accessible and tooltip texts. A
 * half-second timer asks the trouble source again and repaints only the rows whose trouble text
 * moved.
 */
#include "ui/machine_list_panel.h"

#include "ui/machine_frame.h"
#include "ui/status_pictures.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QStyledItemDelegate>
#include <vector>

namespace dnc
{

namespace
{

// The selected item's fill.
const QColor kSelectedFill(181, 224, 255);
// A machine in trouble: its own colour, never one of the status colours of
// the modes (red, blue, green, purple), on a pale amber fill.
const QColor kTroubleText(0xa8, 0x3c, 0x00);
// The fill of an unselected item in trouble; it replaces the base colour whatever the note's mode.
const QColor kTroubleFill(0xff, 0xec, 0xc8);
// A darker amber than kTroubleFill, so a selected machine in trouble still looks selected.
const QColor kTroubleSelectedFill(0xff, 0xd8, 0x99);
// Pixels of the mode stripe at the item's left edge; the picture and the text start after it.
constexpr int kModeStripeWidth = 5;
// The warning sign's size; its slot is kept even without trouble so the text of every item lines
// up.
constexpr int kPictureSize = 32;
// The progress bar's width; the caption gives up this much plus a 6-pixel gap while the bar shows.
constexpr int kProgressWidth = 90;

// What one list item shows; the panel's set_machines and add_machine start every item from these
// defaults.
struct MachineItem {
    QString caption;
    QString note;
    NoteColour colour = NoteColour::Normal;
    // The file line before any file is set; set_file_name with an empty path leaves it empty
    // instead.
    QString info = QStringLiteral("---");
    bool progress_visible = false;
    int progress = 0;
    QString trouble; // why the port is not open; empty while it is
};

} // namespace

// A flat list model whose items vector is public: the delegate paints from it and the panel writes
// it, then calls changed() for the row.
class MachineListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // Only the root has rows, as a list model needs; a valid parent would be an item, which
        // has no children.
        return parent.isValid() ? 0 : int(items.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // A view may still hold an index after the list got shorter; such rows give no data.
        if (!index.isValid() || index.row() >= int(items.size()))
            return {};
        const MachineItem &item = items[size_t(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return item.caption;
        if (role == Qt::ToolTipRole) {
            // For caption "Lathe 2" and note "Sending" the tip is "Lathe 2: Sending"; an empty
            // note leaves just the caption.
            QString tip = item.note.isEmpty() ? item.caption : item.caption + QStringLiteral(": ") + item.note;
            if (!item.trouble.isEmpty())
                tip += QStringLiteral("\nThe port is not open: ") + item.trouble;
            return tip;
        }
        return {};
    }
    // Emits dataChanged for the one row without naming roles, so the view repaints the whole item.
    void changed(int row)
    {
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
    }
    // The reset brackets the change so attached views drop their old rows and selection; every new
    // item starts with default fields.
    void reset(const QStringList &names)
    {
        beginResetModel();
        items.clear();
        for (const QString &name : names)
            {
            MachineItem item;
            item.caption = name;
            items.push_back(item);
        }
        endResetModel();
    }

    // Inserts at row count, so the existing rows keep their indices, their selection and what they
    // show.
    void append(const QString &name)
    {
        beginInsertRows({}, int(items.size()), int(items.size()));
        MachineItem item;
        item.caption = name;
        items.push_back(item);
        endInsertRows();
    }

    std::vector<MachineItem> items;
};

namespace
{

// Paints an item from the model's MachineItem rather than from data(), since it needs the note,
// colour, progress and trouble together.
class MachineItemDelegate : public QStyledItemDelegate
{
public:
    MachineItemDelegate(const MachineListModel &model, QObject *parent)
        : QStyledItemDelegate(parent), model_(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const QFontMetrics metrics(option.font);
        // Three text lines plus margins, but never less than the picture plus 8: with a 16-pixel
        // font, 3*16+14 = 62 beats 40. The view uses uniform item sizes, so this height holds for
        // every row.
        return QSize(200, std::max(kPictureSize + 8, metrics.height() * 3 + 14));
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // A row past the items (a repaint racing a reset) draws nothing.
        if (index.row() >= int(model_.items.size()))
            return;
        const MachineItem &item = model_.items[size_t(index.row())];
        // Saved here and restored at the end, since fonts, pens and fills change all the way down.
        p->save();
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const bool trouble = !item.trouble.isEmpty();
        QColor fill = selected ? kSelectedFill : option.palette.base().color();
        // Trouble wins over the plain fill, but keeps a selected and an unselected shade.
        if (trouble)
            fill = selected ? kTroubleSelectedFill : kTroubleFill;
        p->fillRect(r, fill);
        // The mode's stripe; a machine in trouble has the trouble colour.
        p->fillRect(QRect(r.left(), r.top(), kModeStripeWidth, r.height()),
                    trouble ? kTroubleText : note_colour(item.colour));
        // A thin separator along each item's bottom edge, in the palette's mid colour.
        p->setPen(option.palette.mid().color());
        p->drawLine(r.bottomLeft(), r.bottomRight());

        // Text starts after the stripe, the picture slot and two 6-pixel gaps: left = r.left() + 5
        // + 6 + 32 + 6 = r.left() + 49.
        int left = r.left() + kModeStripeWidth + 6;
        if (trouble) {
            const QPixmap picture = trouble_pixmap(kPictureSize);
            p->drawPixmap(left, r.top() + (r.height() - kPictureSize) / 2, picture);
        }
        left += kPictureSize + 6;

        const QFontMetrics metrics(option.font);
        // One text line is the font height plus 2; the three lines step down by this much from top
        // + 5.
        const int line = metrics.height() + 2;
        int top = r.top() + 5;
        // The text box reaches to 4 pixels short of the item's right edge.
        QRect text_rect(left, top, r.right() - left - 4, line);

        QFont caption_font = option.font;
        caption_font.setBold(true);
        caption_font.setPointSizeF(option.font.pointSizeF() + 1);
        QRect caption_rect = text_rect;
        // With the bar shown the caption is narrowed, so its elided text never runs under the bar.
        if (item.progress_visible)
            caption_rect.setRight(caption_rect.right() - kProgressWidth - 6);
        p->setFont(caption_font);
        p->setPen(option.palette.text().color());
        p->drawText(caption_rect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(caption_font).elidedText(item.caption, Qt::ElideRight,
                                                          caption_rect.width()));
        if (item.progress_visible) {
            QStyleOptionProgressBar bar;
            // The bar sits at the right end of the caption line, 1 pixel inside its height at top
            // and bottom.
            bar.rect = QRect(text_rect.right() - kProgressWidth, top + 1, kProgressWidth, line - 2);
            bar.minimum = 0;
            bar.maximum = 100;
            bar.progress = item.progress;
            // The bar's own label, whole percent: a progress of 42 reads "42%".
            bar.text = QString::asprintf("%.0f%%", double(item.progress));
            bar.textVisible = true;
            bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
            bar.palette = option.palette;
            // Drawn with the application's style, as a real progress bar would look, without a
            // widget per item.
            QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, p);
        }

        // Second line: the note, or the reason for the trouble in the trouble colour.
        text_rect.translate(0, line);
        QFont note_font = option.font;
        note_font.setBold(true);
        p->setFont(note_font);
        // The note in the text colour: its mode is the stripe's business.
        // In trouble the line says why the port is not open.
        p->setPen(trouble ? kTroubleText : option.palette.text().color());
        p->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(note_font).elidedText(trouble ? item.trouble : item.note,
                                                       Qt::ElideRight, text_rect.width()));

        text_rect.translate(0, line);
        p->setFont(option.font);
        // Third line, in the placeholder colour; eliding in the middle keeps both ends of a long
        // file name.
        p->setPen(option.palette.placeholderText().color());
        p->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(item.info, Qt::ElideMiddle, text_rect.width()));
        p->restore();
    }

private:
    // A reference to the panel's model; both are children of the panel, which creates the model
    // before the delegate.
    const MachineListModel &model_;
};

} // namespace

// Builds the model, attaches the delegate and starts polling the ports.
MachineListPanel::MachineListPanel(QWidget *parent)
    : QListView(parent), model_(new MachineListModel(this))
{
    setObjectName(QStringLiteral("machineListPanel"));
    setModel(model_);
    setItemDelegate(new MachineItemDelegate(*model_, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // All items share one size, so the view takes sizeHint once rather than per row.
    setUniformItemSizes(true);
    setMouseTracking(false);
    // Only a mouse click reports a machine; select_machine moves the selection without emitting
    // machine_clicked.
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex &index) { emit machine_clicked(index.row()); });
    // Every 500 ms the trouble source is asked again for each machine.
    port_timer_.setInterval(500);
    connect(&port_timer_, &QTimer::timeout, this, &MachineListPanel::refresh_port_states);
    port_timer_.start();
}

MachineListPanel::~MachineListPanel() = default;

void MachineListPanel::set_machines(const QStringList &names)
{
    model_->reset(names);
    // Fresh items have no trouble text; refreshing at once fills it before the first timer tick.
    refresh_port_states();
}

void MachineListPanel::add_machine(const QString &name)
{
    model_->append(name);
    refresh_port_states();
}

int MachineListPanel::count() const
{
    return int(model_->items.size());
}

QString MachineListPanel::caption(int machine) const
{
    // Out-of-range indices read as an empty caption, like the other getters.
    return machine >= 0 && machine < count() ? model_->items[size_t(machine)].caption : QString();
}

void MachineListPanel::set_caption(int machine, const QString &name)
{
    if (machine < 0 || machine >= count())
        return;
    model_->items[size_t(machine)].caption = name;
    model_->changed(machine);
}

void MachineListPanel::set_note(int machine, const QString &text, NoteColour colour)
{
    if (machine < 0 || machine >= count())
        return;
    MachineItem &item = model_->items[size_t(machine)];
    item.note = text;
    item.colour = colour;
    model_->changed(machine);
}

QString MachineListPanel::note_text(int machine) const
{
    return machine >= 0 && machine < count() ? model_->items[size_t(machine)].note : QString();
}

QString MachineListPanel::note_html(int machine) const
{
    if (machine < 0 || machine >= count())
        return {};
    const MachineItem &item = model_->items[size_t(machine)];
    // For a red note "Down" with note_html_colour giving "FF0000" this yields <B><FONT size="10"
    // color="#FF0000">Down</FONT></B>; the note text goes in as it stands.
    return QStringLiteral("<B><FONT size=\"10\" color=\"#") + note_html_colour(item.colour) +
           QStringLiteral("\">") + item.note + QStringLiteral("</FONT></B>");
}

void MachineListPanel::set_file_name(int machine, const QString &path)
{
    if (machine < 0 || machine >= count())
        return;
    // Keeps only the last path part: "/progs/O1234.nc" becomes "O1234.nc"; an empty path empties
    // the line.
    model_->items[size_t(machine)].info = path.isEmpty() ? QString() : QFileInfo(path).fileName();
    model_->changed(machine);
}

QString MachineListPanel::info(int machine) const
{
    return machine >= 0 && machine < count() ? model_->items[size_t(machine)].info : QString();
}

void MachineListPanel::set_progress_visible(int machine, bool visible)
{
    if (machine < 0 || machine >= count())
        return;
    MachineItem &item = model_->items[size_t(machine)];
    // An unchanged state costs no repaint; transfers may report it often.
    if (item.progress_visible == visible)
        return;
    item.progress_visible = visible;
    model_->changed(machine);
}

void MachineListPanel::set_progress(int machine, int percent)
{
    if (machine < 0 || machine >= count())
        return;
    MachineItem &item = model_->items[size_t(machine)];
    // The stored value stays within 0..100: 150 becomes 100 and -5 becomes 0, before the unchanged
    // check.
    percent = std::clamp(percent, 0, 100);
    if (item.progress == percent)
        return;
    item.progress = percent;
    model_->changed(machine);
}

bool MachineListPanel::progress_visible(int machine) const
{
    // False for an index outside the list.
    return machine >= 0 && machine < count() && model_->items[size_t(machine)].progress_visible;
}

int MachineListPanel::progress(int machine) const
{
    return machine >= 0 && machine < count() ? model_->items[size_t(machine)].progress : 0;
}

void MachineListPanel::set_trouble_source(std::function<QString(int)> trouble)
{
    // Applied at once so the items do not wait for the next tick.
    trouble_ = std::move(trouble);
    refresh_port_states();
}

QString MachineListPanel::trouble_shown(int machine) const
{
    return machine >= 0 && machine < count() ? model_->items[size_t(machine)].trouble : QString();
}

void MachineListPanel::refresh_port_states()
{
    for (int i = 0; i < count(); ++i) {
        // Until a source is set every machine counts as "Not Connected", so every item shows
        // trouble.
        const QString trouble = trouble_ ? trouble_(i) : QStringLiteral("Not Connected");
        MachineItem &item = model_->items[size_t(i)];
        // Compared first so the half-second poll repaints only the rows whose trouble changed.
        if (item.trouble != trouble) {
            item.trouble = trouble;
            model_->changed(i);
        }
    }
}

void MachineListPanel::select_machine(int machine)
{
    if (machine < 0 || machine >= count())
        return;
    // Makes the row current and selected; indices outside the list leave the selection alone.
    setCurrentIndex(model_->index(machine));
}

int MachineListPanel::selected_machine() const
{
    const QModelIndex index = currentIndex();
    // -1 while no row is current.
    return index.isValid() ? index.row() : -1;
}

} // namespace dnc
