#pragma once
// The About box: product name, version, copyright line and the maker's link.
#include <QDialog>
#include <functional>

class QLabel;

class TForm_About : public QDialog {
    Q_OBJECT
public:
    TForm_About(QWidget *owner, const QString &caption);

    QLabel *Picture_Logo = nullptr;
    QLabel *Label_ProductName = nullptr;
    QLabel *Label_ProductName2 = nullptr;
    QLabel *Label_Version = nullptr;
    QLabel *Label_Link = nullptr;

    // Opens a web address with the desktop's URL handler; tests replace it.
    static std::function<void(const QString &url)> &UrlOpener();

protected:
    void showEvent(QShowEvent *event) override;   // fills the contents
    void keyPressEvent(QKeyEvent *event) override; // Escape closes
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void Label_LinkClick();
};
