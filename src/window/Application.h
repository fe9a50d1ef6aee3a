#pragma once
// The application object of the window mode: an error that escapes an event
// handler is shown in the error box and the window stays usable.
#include <QApplication>

class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
