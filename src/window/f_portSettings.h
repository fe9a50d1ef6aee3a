#pragma once
#include "serial/PortController.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

// The dialog's rules without the widgets.
namespace port_settings {
extern const QStringList kBaudRates; // the entries of ComboBoxBaudRate
// Entry shown for the component's rate; rates not in the list show "300".
int baudPosition(int rate);
// Rate of an entry; -1 for no selection.
int baudRateAt(int position);
} // namespace port_settings

// "Port Settings": only the baud rate can be changed; data bits, parity and
// stop bits show the component's values. OK applies the choice to the
// component.
class TForm_PortSettings : public QDialog {
    Q_OBJECT
public:
    TForm_PortSettings(QWidget *owner, serial::VaComm &comm);

    // Puts the selected entries into the component (baud rate, parity, data
    // bits, stop bits; a list without selection changes nothing).
    void BitBtn_OKClick();
    serial::PortDialogChoice choice() const;

    QLabel *Label16, *Label18, *Label19, *Label21;
    QComboBox *ComboBoxBaudRate, *ComboBoxDataBit, *ComboBoxParity, *ComboBoxStopBit;
    QPushButton *BitBtn_OK, *BitBtn_Cancel;

private:
    void FormCreate();
    serial::VaComm &m_comm;
};

// Runs the dialog modally; true on OK with the choice filled.
bool runPortSettingsDialog(QWidget *owner, serial::VaComm &comm, serial::PortDialogChoice &choice);
