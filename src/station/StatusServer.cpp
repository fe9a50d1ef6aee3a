#include "station/StatusServer.h"

#include "station/Station.h"
#include "station/StatusPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <memory>
#include <QTcpServer>
#include <QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>

namespace {
using Status = QHttpServerResponder::StatusCode;

const QByteArray kHtml = "text/html; charset=utf-8";
const QByteArray kJson = "application/json; charset=utf-8";
const QByteArray kText = "text/plain; charset=utf-8";
const QByteArray kAllowed = "GET, HEAD";

// One answer with the headers every answer has; HEAD gets the headers alone.
void answerWith(bool head, QHttpServerResponder &&responder, Status status, const QByteArray &type, const QByteArray &body,
                const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    for (const auto &[key, value] : extra)
        responder.writeHeader(key, value);
    responder.writeBody(head ? QByteArray() : body);
}

void answer(const QHttpServerRequest &request, QHttpServerResponder &&responder, Status status, const QByteArray &type,
            const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    answerWith(request.method() == QHttpServerRequest::Method::Head, std::move(responder), status, type, body, extra);
}
} // namespace

StatusServer::StatusServer(Station &station, QObject *parent) : QAbstractHttpServer(parent), m_station(station)
{
    connect(&station, &Station::ended, this, [this](int status) { m_ended = status; });
}

bool StatusServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        const QString where = address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
                                  : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
        error = QStringLiteral("the status page cannot listen on %1: %2").arg(where, server->errorString());
        delete server;
        return false;
    }
    m_address = address;
    m_port = server->serverPort();
    bind(server);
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

bool StatusServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString path = request.url().path();
    const bool known = path == QLatin1String("/") || path == QLatin1String("/status.json") || path == QLatin1String("/history");
    if (!known) {
        answer(request, makeResponder(request, socket), Status::NotFound, kText, "not found: the station serves /, /status.json and /history?serial=S\n");
        return true;
    }
    const auto method = request.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        answer(request, makeResponder(request, socket), Status::MethodNotAllowed, kText,
               "the status page is read-only: GET or HEAD\n", {{"Allow", kAllowed}});
        return true;
    }
    if (path == QLatin1String("/")) {
        answer(request, makeResponder(request, socket), Status::Ok, kHtml, station::StatusHtml(m_station, m_ended),
               {{"Content-Security-Policy", station::StatusPagePolicy()}, {"X-Frame-Options", "DENY"}});
    } else if (path == QLatin1String("/status.json")) {
        answer(request, makeResponder(request, socket), Status::Ok, kJson,
               QJsonDocument(station::StatusJson(m_station, m_ended)).toJson(QJsonDocument::Compact));
    } else {
        const QString serial = QUrlQuery(request.url()).queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
        if (serial.isEmpty()) {
            answer(request, makeResponder(request, socket), Status::BadRequest, kText, "/history wants a serial number: /history?serial=S\n");
            return true;
        }
        // Read off the event loop: the answer is written when it comes, if
        // the client is still there.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        const bool head = request.method() == QHttpServerRequest::Method::Head;
        QPointer<QTcpSocket> alive(socket);
        const bool taken = m_station.history(serial, this, [responder, head, alive](bool ok, const QJsonArray &records,
                                                                                     const QString &error, const QString &) {
            if (!alive)
                return;
            if (ok)
                answerWith(head, std::move(*responder), Status::Ok, kJson, QJsonDocument(records).toJson(QJsonDocument::Compact));
            else
                answerWith(head, std::move(*responder), Status::ServiceUnavailable, kText, error.toUtf8() + '\n');
        });
        if (!taken)
            answerWith(request.method() == QHttpServerRequest::Method::Head, std::move(*responder), Status::ServiceUnavailable,
                       kText, "the ledger is busy with other history readers: try again\n", {{"Retry-After", "2"}});
    }
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest answers every request; kept for the interface.
    answer(request, makeResponder(request, socket), Status::NotFound, kText, "not found\n");
}
