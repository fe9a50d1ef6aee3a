#pragma once
#include <QByteArray>
#include <QString>
#include <QList>

// Builds test archives with libzip, including members no sound packer makes.
struct ZipMember {
    QString name;
    QByteArray data;
    bool symlink = false; // stored as a Unix symbolic link to data
};

bool MakeZip(const QString &path, const QList<ZipMember> &members);

// A small valid Intel HEX image of n data bytes at address 0.
QByteArray HexImage(int n);
