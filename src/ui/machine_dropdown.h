// The "Machine:" drop-down. It says when its list is about to open, so that
// in single-machine mode unsaved text can be dealt with before another
// machine's settings take over the one editor.
#pragma once

#include <QComboBox>

namespace dnc
{

class MachineDropdown : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        emit popup_about_to_open();
        QComboBox::showPopup();
    }

signals:
    void popup_about_to_open();
};

} // namespace dnc
