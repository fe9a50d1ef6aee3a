#pragma once
// The program's version values (build settings compiled into
// VersionInfo.h) and the texts formed from them.
#include <QString>

// The string values of a program's version information. An empty file name
// means the running program; other files carry no version values here.
class CExeVersion {
public:
    explicit CExeVersion(const QString &fileName = {});

    QString ProductName() const;
    QString FileVersion() const;
    QString LegalCopyright() const;
    QString Major() const;    // FileVersion before its first "."
    QString Minor() const;    // second and third non-empty part of FileVersion
    QString Release() const;

    const QString &fileName() const { return m_fileName; }

private:
    QString value(const char *buildValue) const;
    QString part(int index) const;
    QString m_fileName;
};

// The maker's web address (build setting).
QString WebAddress();

// Status panel 0: "Ver. 5.10"; with the debug flag and a non-zero third
// number "Ver. 5.10.03". ms/ls are the fixed version's high and low 32 bits.
QString FormatVersionText(quint32 ms, quint32 ls, bool debugFlag);
QString VersionText();

// Splash item 2 and the About box's version label for the given parts.
QString SplashVersionItem(const QString &major, const QString &minor, const QString &release);
QString AboutVersionText(const QString &major, const QString &minor, const QString &release);

// The About box's two product labels: the ProductName before and after "/".
QString ProductNameFirstLine(const QString &productName);
QString ProductNameSecondLine(const QString &productName);

// Splash items 0 and 1, and the status line shown until the port scan.
QString SplashProductItem();
QString SplashProgramItem();
QString SplashLoadingItem();
QString SplashScanningItem(int comPort);
