/*
 * Shows the serial component's line settings in four lists and writes them back only on OK. The
 * constructor fills the lists, and FormCreate then selects the entries that match the component.
 * The baud rate is translated between value and list position by port_settings, while the other
 * three settings use the list index itself as the component's value. runPortSettingsDialog wraps
 * the whole exchange and returns the accepted selection to its caller.
 */
#include "window/f_portSettings.h"

#include "serial/VaComm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace port_settings {

const QStringList kBaudRates{
    QStringLiteral("300"),   QStringLiteral("600"),   QStringLiteral("1200"),  QStringLiteral("2400"),
    QStringLiteral("4800"),  QStringLiteral("9600"),  QStringLiteral("19200"), QStringLiteral("38400"),
    QStringLiteral("57600"), QStringLiteral("115200")};

// Matches the rate as decimal text: 57600 is found at position 8, while 14400 is not found (-1)
// and becomes position 0.
int baudPosition(int rate)
{
    const int i = int(kBaudRates.indexOf(QString::number(rate)));
    return i > 0 ? i : 0;
}

// The range check covers the -1 that a combo box reports without a selection. Position 8 gives
// 57600; -1 and 10 both give -1.
int baudRateAt(int position)
{
    return position >= 0 && position < kBaudRates.size() ? kBaudRates[position].toInt() : -1;
}

} // namespace port_settings

TForm_PortSettings::TForm_PortSettings(QWidget *owner, serial::VaComm &comm) : QDialog(owner), m_comm(comm)
{
    setObjectName(QStringLiteral("Form_PortSettings"));
    setWindowTitle(QStringLiteral("Port Settings"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(200, 220);

    auto label = [this](const char *name, const char *text) {
        auto *l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    // A disabled list still shows its entry and can be set from code, but the user cannot change
    // it.
    auto list = [this](const char *name, const QStringList &items, bool enabled) {
        auto *c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        c->setEnabled(enabled);
        return c;
    };
    Label16 = label("Label16", "BaudRate");
    Label18 = label("Label18", "DataBit");
    Label19 = label("Label19", "Parity");
    Label21 = label("Label21", "StopBit");
    ComboBoxBaudRate = list("ComboBoxBaudRate", port_settings::kBaudRates, true);
    // The order of the entries in this list and the two below is part of the contract with the
    // component, because the index is passed on unchanged: "8" is data bits value 4, "None" is
    // parity value 0.
    ComboBoxDataBit = list("ComboBoxDataBit", {"4", "5", "6", "7", "8"}, false);
    ComboBoxParity = list("ComboBoxParity", {"None", "Odd", "Even", "Mark", "Space"}, false);
    ComboBoxStopBit = list("ComboBoxStopBit", {"1", "1,5", "2"}, false);
    BitBtn_OK = new QPushButton(QStringLiteral("OK"), this);
    BitBtn_OK->setObjectName(QStringLiteral("BitBtn_OK"));
    BitBtn_OK->setDefault(true);
    BitBtn_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn_Cancel->setObjectName(QStringLiteral("BitBtn_Cancel"));

    auto *grid = new QGridLayout;
    grid->addWidget(Label16, 0, 0);
    grid->addWidget(ComboBoxBaudRate, 0, 1);
    grid->addWidget(Label18, 1, 0);
    grid->addWidget(ComboBoxDataBit, 1, 1);
    grid->addWidget(Label19, 2, 0);
    grid->addWidget(ComboBoxParity, 2, 1);
    grid->addWidget(Label21, 3, 0);
    grid->addWidget(ComboBoxStopBit, 3, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn_OK);
    buttons->addWidget(BitBtn_Cancel);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addStretch();
    outer->addLayout(buttons);

    // Escape closes with Cancel (QDialog's own key handling).
    connect(BitBtn_OK, &QPushButton::clicked, this, [this] {
        // The component is updated before accept() ends exec(), so the new settings are in place
        // when runPortSettingsDialog continues.
        BitBtn_OKClick();
        accept();
    });
    connect(BitBtn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Must come after the lists are filled, since an index can only be selected once its entry
    // exists.
    FormCreate();
}

void TForm_PortSettings::FormCreate()
{
    ComboBoxBaudRate->setCurrentIndex(port_settings::baudPosition(m_comm.baudRate()));
    // These three take the component's values as list positions; a value outside the list leaves
    // it without a selection, which BitBtn_OKClick then skips.
    ComboBoxParity->setCurrentIndex(m_comm.parity());
    ComboBoxStopBit->setCurrentIndex(m_comm.stopBits());
    ComboBoxDataBit->setCurrentIndex(m_comm.dataBits());
}

void TForm_PortSettings::BitBtn_OKClick()
{
    const int baud = port_settings::baudRateAt(ComboBoxBaudRate->currentIndex());
    // Without a selection baudRateAt gives -1, and the component keeps its rate.
    if (baud > 0)
        m_comm.setBaudRate(baud);
    if (ComboBoxParity->currentIndex() >= 0)
        m_comm.setParity(ComboBoxParity->currentIndex());
    if (ComboBoxDataBit->currentIndex() >= 0)
        m_comm.setDataBits(ComboBoxDataBit->currentIndex());
    if (ComboBoxStopBit->currentIndex() >= 0)
        m_comm.setStopBits(ComboBoxStopBit->currentIndex());
}

// Returns the rate as text and the rest as list positions, so 57600 baud with 8 data bits, no
// parity and 1 stop bit gives {"57600", 4, 0, 0}. Data bits come before parity here.
serial::PortDialogChoice TForm_PortSettings::choice() const
{
    return {ComboBoxBaudRate->currentText(), ComboBoxDataBit->currentIndex(),
            ComboBoxParity->currentIndex(), ComboBoxStopBit->currentIndex()};
}

bool runPortSettingsDialog(QWidget *owner, serial::VaComm &comm, serial::PortDialogChoice &choice)
{
    TForm_PortSettings dialog(owner, comm);
    // On Cancel both the component and the caller's choice stay as they were, because only the OK
    // handler writes to the component.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    choice = dialog.choice();
    return true;
}

