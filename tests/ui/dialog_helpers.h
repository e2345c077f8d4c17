// Driving the settings dialogs the way an operator does: controls found by
// their names, typed into, clicked and chosen.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace dnc::test
{

template <typename Widget> Widget *control(const QWidget &dialog, const QString &name)
{
    auto *widget = dialog.findChild<Widget *>(name);
    EXPECT_NE(widget, nullptr) << "no control " << name.toStdString();
    return widget;
}

// Replaces the text as typing does (textEdited follows).
inline void type_into(const QWidget &dialog, const QString &name, const QString &text)
{
    if (auto *edit = dialog.findChild<QLineEdit *>(name)) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        return;
    }
    if (auto *box = control<QComboBox>(dialog, name)) {
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box->lineEdit(), text);
    }
}

inline void click(const QWidget &dialog, const QString &name)
{
    if (auto *button = control<QAbstractButton>(dialog, name))
        button->click();
}

// Sets a check box to `on` by clicking it when needed.
inline void set_checked(const QWidget &dialog, const QString &name, bool on)
{
    auto *button = control<QAbstractButton>(dialog, name);
    if (button && button->isChecked() != on)
        button->click();
}

// Chooses an item of a pick list as the operator does (activated follows).
inline void choose(const QWidget &dialog, const QString &name, const QString &item)
{
    auto *box = control<QComboBox>(dialog, name);
    if (!box)
        return;
    const int index = box->findText(item);
    EXPECT_GE(index, 0) << name.toStdString() << " has no " << item.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

inline QString text_of(const QWidget &dialog, const QString &name)
{
    if (auto *edit = dialog.findChild<QLineEdit *>(name))
        return edit->text();
    if (auto *box = dialog.findChild<QComboBox *>(name))
        return box->currentText();
    ADD_FAILURE() << "no text control " << name.toStdString();
    return {};
}

inline bool checked(const QWidget &dialog, const QString &name)
{
    auto *button = control<QAbstractButton>(dialog, name);
    return button && button->isChecked();
}

} // namespace dnc::test
