#pragma once
// The station's read-only status page over HTTP/1.1, on the station's own
// event loop: GET / (the page), /status.json (the table as JSON),
// /history?serial=S (that serial's records as a page; as JSON with
// "Accept: application/json") and /history.json?serial=S, read off the event
// loop so that the table answers meanwhile. Any other method is refused
// (405) and any other path is unknown (404); nothing a request sends
// reaches the station.
//
// Written on QTcpServer rather than Qt's HTTP server, whose 6.4 release
// takes a request's headers and body whole into memory: here a request is
// bounded (headers 431, a body 413, then the connection is closed), so are
// the connections at once and a connection's life; each answer closes its
// connection; a WebSocket upgrade is answered once; and the Host header
// must name this server (DNS rebinding), loopback names for a loopback bind.
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class Station;

class StatusServer : public QObject {
    Q_OBJECT
public:
    explicit StatusServer(Station &station, QObject *parent = nullptr);
    ~StatusServer() override;

    // Listens on address:port (port 0: one the system chooses); false with
    // the reason.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    // http://ADDRESS:PORT/ as bound.
    QString url() const;

    static constexpr int kMaxHeaderBytes = 16 * 1024;
    static constexpr int kMaxBodyBytes = 64 * 1024;
    static constexpr int kMaxConnections = 32;
    static constexpr int kConnectionLifeMs = 30000; // a request not whole by then is dropped

private:
    struct Connection;
    void accept();
    void read(QTcpSocket *socket);
    void handle(QTcpSocket *socket, const QByteArray &method, const QByteArray &target,
                const QHash<QByteArray, QByteArray> &headers);
    bool hostAllowed(const QByteArray &host) const;
    void drop(QTcpSocket *socket);

    Station &m_station;
    QTcpServer *m_server = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    QStringList m_names; // what a Host header may name (without the port)
    QHash<QTcpSocket *, Connection *> m_connections;
    int m_ended = -1; // the station's exit status once it has ended
};
