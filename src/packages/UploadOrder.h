#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace packages {

// The two flags the package order reads at every comparison.
struct OrderFlags {
    bool FPrimaryFwAsFirst = false;
    bool FHasDescribedItems = false;
};

// True when a is to be uploaded before b. Not a strict ordering: two names
// of one group (two primary images, a name with itself) both give true;
// SortByPredicate fixes what that means for the order.
bool ComesBefore(const QString &a, const QString &b, const OrderFlags &flags);

// True when member a of a user interface package is to be sent before b.
bool XmlMemberComesBefore(const QString &a, const QString &b);

using LessPredicate = std::function<bool(const QString &, const QString &)>;

// Lists of up to 32 items: insertion sort exactly as the order is defined
// (the result depends on it). Longer lists are partitioned down to such parts,
// with heap sort as the fallback when partitioning goes too deep.
void SortByPredicate(QStringList &list, const LessPredicate &less);

} // namespace packages
