#pragma once
// The maker's logo, drawn at run time (the build carries no picture files).
#include <QPixmap>

QPixmap MakeLogoPixmap(const QSize &size);
