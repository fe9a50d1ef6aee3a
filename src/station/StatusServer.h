#pragma once
// The station's read-only status page over HTTP, on the station's own event
// loop: GET / (the page), /status.json (the table as JSON) and
// /history?serial=S (that serial's records from the ledger, newest first,
// read off the event loop so that the table answers meanwhile).
// Any other method is refused (405) and any other path is unknown (404);
// nothing a request sends reaches the station. Answers are written into the
// socket's buffer and never waited for, so a slow client holds up nobody.
#include <QHostAddress>
#include <QString>
#include <QtHttpServer/QAbstractHttpServer>

class Station;

class StatusServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit StatusServer(Station &station, QObject *parent = nullptr);

    // Listens on address:port (port 0: one the system chooses); false with
    // the reason.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    // http://ADDRESS:PORT/ as bound.
    QString url() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Station &m_station;
    QHostAddress m_address;
    quint16 m_port = 0;
    int m_ended = -1; // the station's exit status once it has ended
};
