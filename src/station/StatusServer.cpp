/*
 * Answers HTTP/1.x requests on top of Qt's TCP server, one request per connection. accept() gives
 * a socket its Connection and a life timer, read() gathers headers and body as bytes arrive, and
 * handle() picks the content once the request is whole; replies go out through answer(). drop() is
 * the shared end for a timeout and a disconnect. listen() has to succeed before url() is of use,
 * as it sets the address, the port and the host names that are answered. History comes through a
 * callback, by which time the client may have left.
 */
#include "station/StatusServer.h"

#include "station/Station.h"
#include "station/StatusPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QPointer>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <sys/socket.h>

namespace {
const QByteArray kHtml = "text/html; charset=utf-8";
const QByteArray kJson = "application/json; charset=utf-8";
const QByteArray kText = "text/plain; charset=utf-8";

using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

// The name of a Host header without its port, brackets taken off an IPv6
// address, in lower case.
QString hostName(const QByteArray &host)
{
    // "LocalHost:8080" gives "localhost" and "[::1]:8080" gives "::1". An opening bracket without
    // its closing one gives an empty name. An IPv6 address without brackets is cut at its last
    // colon, so it has to come in brackets to be recognised.
    QString h = QString::fromLatin1(host).trimmed().toLower();
    if (h.startsWith(QLatin1Char('['))) {
        const qsizetype close = h.indexOf(QLatin1Char(']'));
        return close < 0 ? QString() : h.mid(1, close - 1);
    }
    const qsizetype colon = h.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? h : h.left(colon);
}
} // namespace

// The state of one accepted socket, owned by m_connections until drop() or the destructor deletes
// it. While bodyLeft is below 0 the headers are still being gathered. headers is keyed by
// lower-case names, so look-ups must use those.
struct StatusServer::Connection {
    QByteArray in;
    QTimer life;
    bool answered = false;  // one answer per connection, then it closes
    qsizetype bodyLeft = -1; // bytes of a body still to come before the answer
    QByteArray method, target;
    QHash<QByteArray, QByteArray> headers;
};

StatusServer::StatusServer(Station &station, QObject *parent) : QObject(parent), m_station(station)
{
    connect(&station, &Station::ended, this, [this](int status) { m_ended = status; });
}

// The sockets' signals to this object are cut before the Connections go, so that a socket closing
// later in the teardown does not call read() or drop() here.
StatusServer::~StatusServer()
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        it.key()->disconnect(this);
        delete it.value();
    }
}

bool StatusServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(kMaxConnections);
    if (!m_server->listen(address, port)) {
        const QString where = address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
                                  : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
        error = QStringLiteral("the status page cannot listen on %1: %2").arg(where, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_address = address;
    // Asked of the server instead of copied from port: with port 0 the system picks a free one,
    // and url() must name that.
    m_port = m_server->serverPort();
    // A page of another site that a browser resolves to this address by
    // DNS names its own host: only the names of this server are answered.
    m_names = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    if (!address.isLoopback()) {
        const QString host = QSysInfo::machineHostName().toLower();
        m_names << host << address.toString().toLower();
        // Bound to any address, the server can be reached at each address of the PC, so they are
        // all added as names. The zone after the per cent sign is taken off: "fe80::1%eth0" is
        // kept as "fe80::1". The list is made once, here.
        if (address == QHostAddress::AnyIPv4 || address == QHostAddress::Any || address == QHostAddress::AnyIPv6)
            for (const QHostAddress &a : QNetworkInterface::allAddresses())
                m_names << a.toString().toLower().section(QLatin1Char('%'), 0, 0);
    } else {
        m_names << address.toString().toLower();
    }
    connect(m_server, &QTcpServer::newConnection, this, &StatusServer::accept);
    return true;
}

QString StatusServer::url() const
{
    // Any address: the page is at every address of the PC, the loopback one
    // among them.
    QString host = m_address.toString();
    if (m_address == QHostAddress::AnyIPv4 || m_address == QHostAddress::Any)
        host = QStringLiteral("127.0.0.1");
    else if (m_address == QHostAddress::AnyIPv6)
        host = QStringLiteral("[::1]");
    else if (m_address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2/").arg(host).arg(m_port);
}

bool StatusServer::hostAllowed(const QByteArray &host) const { return m_names.contains(hostName(host)); }

void StatusServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections.size() >= kMaxConnections) {
            // Full: closed at once, nothing read.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt's socket buffers no more than one request may hold.
        socket->setReadBufferSize(kMaxHeaderBytes + kMaxBodyBytes + 4);
        auto *c = new Connection;
        m_connections.insert(socket, c);
        c->life.setSingleShot(true);
        connect(&c->life, &QTimer::timeout, socket, [this, socket] { drop(socket); });
        // Started once and not renewed when bytes arrive, so it bounds the whole connection: the
        // request, the wait for the ledger and the closing.
        c->life.start(kConnectionLifeMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // Bytes may have come in before readyRead was connected, and no signal would tell of them;
        // so the socket is read once by hand.
        read(socket);
    }
}

// Taking the entry out first makes a second call harmless: abort() can emit disconnected, which
// leads back here. deleteLater() is needed because drop() may be running inside a signal of this
// very socket.
void StatusServer::drop(QTcpSocket *socket)
{
    Connection *c = m_connections.take(socket);
    if (!c)
        return;
    delete c;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

namespace {
// One answer with the headers every answer has; HEAD gets the headers
// alone. The connection closes once it is written.
void answer(QTcpSocket *socket, bool head, int status, const QByteArray &type, const QByteArray &body, const Headers &extra = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    const Headers headers{{"Content-Type", type},
                          {"Content-Length", QByteArray::number(body.size())},
                          {"X-Content-Type-Options", "nosniff"},
                          {"Cache-Control", "no-store"},
                          {"Referrer-Policy", "no-referrer"},
                          {"Connection", "close"}};
    for (const auto &[key, value] : headers + extra)
        out += key + ": " + value + "\r\n";
    out += "\r\n";
    if (!head)
        out += body;
    // Once written, the sending half is closed and what the client still
    // sends is read and dropped until it closes (or the connection's life
    // ends): closing with its bytes unread would reset the connection and
    // could take the answer with it.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        // bytesWritten can come several times for a long answer; the sending half is closed when
        // nothing is left to write, as an earlier shutdown would cut the answer short.
        if (socket->bytesToWrite() == 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    });
    socket->write(out);
}
} // namespace

// Runs again for each batch of bytes and picks up where the Connection stands: headers, then body,
// then answered. An incomplete request returns and waits for the next call; a refused one is
// marked as answered, so that what follows is dropped.
void StatusServer::read(QTcpSocket *socket)
{
    Connection *c = m_connections.value(socket);
    if (!c)
        return;
    if (c->answered) {
        socket->readAll(); // whatever follows the one request is not read
        return;
    }
    const auto refuse = [&](int status, const QByteArray &why) {
        c->answered = true;
        answer(socket, false, status, kText, why);
    };
    if (c->bodyLeft < 0) {
        // Never more than the header's bound in memory.
        c->in += socket->read(kMaxHeaderBytes + 4 - c->in.size());
        const qsizetype end = c->in.indexOf("\r\n\r\n");
        if (end < 0) {
            // The 4 leaves room for the blank line's end mark, so headers of exactly
            // kMaxHeaderBytes still pass. Below the bound the request is merely unfinished.
            if (c->in.size() >= kMaxHeaderBytes + 4)
                refuse(431, "the request's headers are larger than " + QByteArray::number(kMaxHeaderBytes / 1024) + " KiB\n");
            return;
        }
        const QList<QByteArray> lines = c->in.left(end).split('\n');
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
            refuse(400, "not an HTTP/1.x request\n");
            return;
        }
        c->method = request[0];
        c->target = request[1];
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                refuse(400, "a header line without a name\n");
                return;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            // Two of either would leave open which one counts, so the request is refused. For
            // other headers the last value replaces the earlier one.
            if (c->headers.contains(name) && (name == "host" || name == "content-length")) {
                refuse(400, "the header " + name + " twice\n");
                return;
            }
            c->headers.insert(name, line.mid(colon + 1).trimmed());
        }
        // Such a body does not state its length ahead, and the count in bodyLeft needs one.
        if (c->headers.contains("transfer-encoding")) {
            refuse(413, "the status page takes no request body\n");
            return;
        }
        bool ok = true;
        const qint64 length = c->headers.contains("content-length") ? c->headers.value("content-length").toLongLong(&ok) : 0;
        if (!ok || length < 0) {
            refuse(400, "a Content-Length that is no number\n");
            return;
        }
        if (length > kMaxBodyBytes) {
            refuse(413, "the status page takes no request body larger than " + QByteArray::number(kMaxBodyBytes / 1024) +
                            " KiB\n");
            return;
        }
        // The body (small, and read only to be dropped) comes before the
        // answer, so that closing does not reset the connection under it.
        c->bodyLeft = length - (c->in.size() - end - 4);
        c->in.clear();
    } else {
        c->bodyLeft -= socket->read(c->bodyLeft).size();
    }
    // Zero or less means that the body is in. With end = 96, 120 bytes read and a length of 50, 20
    // bytes of the body came along with the headers and 30 are left. Bytes beyond the body make
    // the count negative, which is answered at once as well.
    if (c->bodyLeft > 0)
        return;
    // Set before handle(), since a history answer comes later and read() may be called in between.
    c->answered = true;
    handle(socket, c->method, c->target, c->headers);
}

// The order of the checks decides the status: host first, then path, then method. A POST to an
// unknown path is thus a 404 and not a 405.
void StatusServer::handle(QTcpSocket *socket, const QByteArray &method, const QByteArray &target,
                          const QHash<QByteArray, QByteArray> &headers)
{
    const bool head = method == "HEAD";
    if (!headers.contains("host")) {
        answer(socket, head, 400, kText, "a request without a Host header\n");
        return;
    }
    if (!hostAllowed(headers.value("host"))) {
        answer(socket, head, 421, kText, "this server does not answer for the host " + headers.value("host").left(200) + "\n");
        return;
    }
    const QUrl url(QString::fromUtf8(target));
    // A target that does not begin with a slash, such as a full address or "*", gets an empty path
    // and ends as not found.
    const QString path = target.startsWith('/') ? url.path() : QString();
    const bool history = path == QLatin1String("/history") || path == QLatin1String("/history.json");
    const bool known = path == QLatin1String("/") || path == QLatin1String("/status.json") || history;
    if (!known) {
        answer(socket, head, 404, kText, "not found: the station serves /, /status.json, /history?serial=S and /history.json?serial=S\n");
        return;
    }
    if (method != "GET" && !head) {
        answer(socket, head, 405, kText, "the status page is read-only: GET or HEAD\n", {{"Allow", "GET, HEAD"}});
        return;
    }
    if (path == QLatin1String("/")) {
        answer(socket, head, 200, kHtml, station::StatusHtml(m_station, m_ended),
               {{"Content-Security-Policy", station::StatusPagePolicy()}, {"X-Frame-Options", "DENY"}});
        return;
    }
    if (path == QLatin1String("/status.json")) {
        answer(socket, head, 200, kJson, QJsonDocument(station::StatusJson(m_station, m_ended)).toJson(QJsonDocument::Compact));
        return;
    }
    // Undoes the encoding of the page's links, so A%2FB is looked up as A/B. A missing serial and
    // an empty one look the same here.
    const QString serial = QUrlQuery(url).queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
    if (serial.isEmpty()) {
        answer(socket, head, 400, kText, "/history wants a serial number: /history?serial=S\n");
        return;
    }
    // A page for a person; JSON for a program that asks for it.
    const bool json = path == QLatin1String("/history.json") ||
                      (headers.value("accept").contains("application/json") && !headers.value("accept").contains("text/html"));
    // Read off the event loop: the answer is written when it comes, if the
    // client is still there.
    QPointer<QTcpSocket> alive(socket);
    // The pointer turns null once the socket is deleted. Its state is tested too, because after
    // drop() an aborted socket lives on until deleteLater() takes effect.
    const bool taken = m_station.history(serial, this, [alive, head, json, serial](bool ok, const QJsonArray &records,
                                                                                  const QString &error, const QString &note) {
        if (!alive || alive->state() != QAbstractSocket::ConnectedState)
            return;
        // A failure without a note leaves nothing to show but the error. With a note, the page is
        // sent as 200 with the note above its records; the JSON is a bare array with no place for
        // it, so there the 503 tells of the failure.
        if (!ok && note.isEmpty()) {
            answer(alive, head, 503, kText, error.toUtf8() + '\n');
        } else if (json) {
            answer(alive, head, ok ? 200 : 503, kJson, QJsonDocument(records).toJson(QJsonDocument::Compact));
        } else {
            answer(alive, head, 200, kHtml, station::HistoryHtml(serial, records, note),
                   {{"Content-Security-Policy", station::StatusPagePolicy()}, {"X-Frame-Options", "DENY"}});
        }
    });
    if (!taken)
        answer(socket, head, 503, kText, "the ledger is busy with other history readers: try again\n", {{"Retry-After", "2"}});
}
