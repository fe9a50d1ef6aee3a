/*
 * Judges by member names whether a package suits a device, and after the upload whether the
 * reported versions agree with those names. CheckPackageFit goes through the items once, gathers
 * refusals, members of other model families and downgrades separately, and then ranks them into
 * one verdict. ExpectedDeviceVersions and CheckDeviceVersions form the second path: the result of
 * the first is handed to the second with the device's answers. Both paths share FirmwareBoard and
 * MemberVersion, so a name is read the same way before and after the upload. No state is kept
 * between calls.
 */
#include "packages/PackageFit.h"

#include "packages/ItemDescription.h"
#include "packages/ListPackage.h"
#include "packages/NameRules.h"

#include <QPair>
#include <QStringList>

namespace packages {
namespace {

// None stands for items that are not firmware; the version checks skip them.
enum class Board { None, Digital, Analog };

// The board a firmware member goes to: the kind its description reads,
// the same that chooses its flow.
Board FirmwareBoard(const QString &fileName)
{
    switch (KindOfItem(fileName)) {
    case ItemKind::Firmware:
    case ItemKind::Primary: return Board::Digital;
    case ItemKind::Secondary: return Board::Analog;
    default: return Board::None;
    }
}

bool IsImage(const QString &lowerName) { return lowerName.endsWith(QLatin1String(".hex")); }

// "a Lab Standard" for the prefix both Lab Standards share, else the model.
QString FamilyName(int model)
{
    // The table is indexed without a range check, so model must be a valid index. The shared name
    // is a fixed text, right as long as the Lab Standards are the only rows with a common prefix.
    const char *prefix = platform::kDeviceModels[size_t(model)].memberPrefix;
    int sharing = 0;
    for (const platform::DeviceModel &m : platform::kDeviceModels)
        sharing += qstrcmp(m.memberPrefix, prefix) == 0 ? 1 : 0;
    return sharing > 1 ? QStringLiteral("Lab Standard") : platform::deviceModelName(model);
}

// Both indexes must be valid: -1 would turn into a huge size_t. Callers test for >= 0 first.
bool SameFamily(int a, int b)
{
    return qstrcmp(platform::kDeviceModels[size_t(a)].memberPrefix, platform::kDeviceModels[size_t(b)].memberPrefix) == 0;
}

// What is known of the device. One that did not identify itself is never
// called a model: only the model selected for it is named.
QString DeviceWords(const FitDevice &d)
{
    const QString name = platform::deviceModelName(d.model);
    if (d.identified)
        return QStringLiteral("the device is a %1")
            .arg(d.identification.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, EscapedText(d.identification)));
    if (!d.identification.isEmpty())
        return QStringLiteral("the device's answer (%1) names no model, and the model selected for it is the %2")
            .arg(EscapedText(d.identification), name);
    return QStringLiteral("the device did not identify itself, and the model selected for it is the %1").arg(name);
}

// The minor part is padded to two digits: major 3 and minor 5 give "3.05", not "3.5".
QString VersionText(const platform::FirmwareVersion &v) { return QStringLiteral("%1.%2").arg(v.major).arg(v.minor, 2, 10, QLatin1Char('0')); }

// "3.70" as the device says it: the fraction is decimal, "3.7" is 3.70.
platform::FirmwareVersion ReportedVersion(const QString &text)
{
    platform::FirmwareVersion v;
    qsizetype i = 0;
    while (i < text.size() && IsAsciiDigit(text.at(i)))
        v.major = v.major * 10 + text.at(i++).digitValue();
    // The first decimal counts tens and the second ones: "3.7" gives minor 70, "3.05" gives 5.
    // Further characters are ignored, so "3.701" also reads as 3.70.
    if (i < text.size() && text.at(i) == u'.') {
        ++i;
        if (i < text.size() && IsAsciiDigit(text.at(i)))
            v.minor = text.at(i++).digitValue() * 10;
        if (i < text.size() && IsAsciiDigit(text.at(i)))
            v.minor += text.at(i).digitValue();
    }
    return v;
}

} // namespace

const char *FitReasonName(FitReason reason)
{
    switch (reason) {
    case FitReason::Fits: return "fits";
    case FitReason::OtherModel: return "package for another model";
    case FitReason::NothingToUpload: return "nothing to upload";
    case FitReason::OtherBoard: return "image for another board";
    case FitReason::Downgrade: return "older firmware than the device's";
    }
    // Reached only by a value outside the enum; with no default case above, a compiler can warn
    // when a new reason has no name.
    return "?";
}

bool MemberVersion(const QString &fileName, platform::FirmwareVersion *version, QString *text)
{
    // Cuts at the first dot, not the last: "ls_fwd_2.90.hex" leaves "ls_fwd_2" and reads as
    // version 2.00.
    const qsizetype dot = fileName.indexOf(u'.');
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    const qsizetype first = base.indexOf(u'_');
    // The version starts after the second underscore: in "ls_fwd_290" they stand at 2 and 6, which
    // leaves "290". A name with fewer underscores carries no version.
    const qsizetype second = first < 0 ? -1 : base.indexOf(u'_', first + 1);
    if (second < 0)
        return false;
    QString rest = base.mid(second + 1);
    // Joins a version split by underscores, so "2_90" reads like "290".
    rest.remove(u'_');
    qsizetype n = 0;
    while (n < rest.size() && IsAsciiDigit(rest.at(n)))
        ++n;
    if (n == 0)
        return false;
    const QString digits = rest.left(n);
    platform::FirmwareVersion v;
    v.major = digits.left(1).toLong();
    // The first digit is the major part and the next two the minor: "290" gives 2 and 90. With one
    // or two digits the minor part is 0, so "29" is 2.00; digits after the third do not count in
    // the comparison.
    v.minor = n >= 3 ? digits.mid(1, 2).toLong() : 0;
    // Both results are optional and are written only on success; after false the caller's values
    // are unchanged.
    if (version)
        *version = v;
    if (text)
        *text = FormatVersion(digits);
    return true;
}

FitVerdict CheckPackageFit(const QString &packageName, const QList<FitItem> &items, const FitDevice &device)
{
    // An index outside the table becomes -1, which switches off the model and board checks below;
    // the version and nothing-to-upload checks still run.
    const int model = device.model >= 0 && device.model < platform::kDeviceModelCount ? device.model : -1;
    QStringList refusals;
    FitReason first = FitReason::Fits;
    auto refuse = [&](FitReason reason, const QString &text) {
        // Keeps the reason of the first refusal, while the texts of later ones are still added to
        // the list.
        if (first == FitReason::Fits)
            first = reason;
        refusals << text;
    };

    // The package's own name, where it names a model of another family.
    const QString lowerPackage = AsciiLower(packageName);
    // A .zip that the device unpacks itself is a single item, not a package, so its name is not
    // read as a package name.
    const int packageModel = lowerPackage.endsWith(QLatin1String(".zip")) && !IsWholeFileName(packageName)
                                 ? platform::modelForPackageName(packageName)
                                 : -1;
    const bool packageRefused = model >= 0 && packageModel >= 0 && !SameFamily(model, packageModel);
    // Members named for another model, by family, in the order met: one
    // line names them all, not one sentence per member.
    QList<QPair<int, QStringList>> strangers;
    // Each family has one entry, under the model first met for it, so members of models sharing a
    // prefix land in the same list.
    auto addStranger = [&strangers](int itemModel, const QString &name) {
        for (auto &[family, names] : strangers)
            if (SameFamily(family, itemModel)) {
                names << name;
                return;
            }
        strangers.append({itemModel, {name}});
    };

    // The sentence about other models is built after the loop, so this flag remembers whether that
    // finding came before any board refusal.
    bool strangerFirst = packageRefused; // the first refusal found wins
    bool anyTicked = false;
    bool anyKnown = false;
    QStringList downgrades;
    for (const FitItem &item : items) {
        const QString lower = AsciiLower(item.fileName);
        // Looks at unticked items too: a package whose known members are all unticked is not
        // reported as having nothing to upload.
        if (!DescribeItem(item.fileName).isEmpty())
            anyKnown = true;
        if (!item.ticked)
            continue;
        anyTicked = true;
        const int itemModel = platform::modelForMemberName(item.fileName);
        if (model >= 0 && itemModel >= 0 && !SameFamily(model, itemModel)) {
            // Stays true once set. If a board refusal was recorded before the first stranger, it
            // stays false and the board remains the verdict's reason.
            strangerFirst = strangerFirst || first == FitReason::Fits;
            addStranger(itemModel, EscapedText(item.fileName));
            // A member for another family is not checked for board or version, since comparing it
            // with this device would say nothing useful.
            continue;
        }
        const Board board = FirmwareBoard(item.fileName);
        if (model >= 0 && IsImage(lower) && board == Board::Analog
            && !platform::kDeviceModels[size_t(model)].hasAnalogBoard) {
            refuse(FitReason::OtherBoard, QStringLiteral("%1 is an image for the second (analog) board; a %2 has "
                                                         "no such board.")
                                              .arg(EscapedText(item.fileName), platform::deviceModelName(model)));
            continue;
        }
        platform::FirmwareVersion v;
        QString vText;
        // Without a board, a model in the name or a version there is nothing to compare, and the
        // member passes.
        if (board == Board::None || itemModel < 0 || !MemberVersion(item.fileName, &v, &vText))
            continue;
        // Downgrades are collected apart from refusals, because they decide the verdict only when
        // nothing was refused.
        if (board == Board::Digital && device.digitalKnown && v.below(device.digital))
            downgrades << QStringLiteral("%1 would replace the device's firmware %2 with the older %3.")
                              .arg(EscapedText(item.fileName), device.digitalText.isEmpty() ? VersionText(device.digital)
                                                                               : device.digitalText, vText);
        if (board == Board::Analog && device.analogKnown && v.below(device.analog))
            downgrades << QStringLiteral("%1 would replace the device's second-board firmware %2 with the older %3.")
                              .arg(EscapedText(item.fileName), device.analogText.isEmpty() ? VersionText(device.analog)
                                                                              : device.analogText, vText);
    }
    // Gives "a", "a and b" or "a, b and c". The list must not be empty; addStranger creates each
    // entry with its first name.
    auto nameList = [](const QStringList &names) {
        return names.size() == 1 ? names.first()
                                  : names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
                                        names.last();
    };
    QStringList otherModel;
    for (const auto &[family, names] : strangers) {
        if (packageRefused && SameFamily(family, packageModel))
            continue; // said with the package
        otherModel << QStringLiteral("%1 %2 for a %3").arg(nameList(names), QLatin1String(names.size() == 1 ? "is" : "are"),
                                                              FamilyName(family));
    }
    QString members; // the refused package's own, after the verdict
    if (packageRefused) {
        otherModel.prepend(QStringLiteral("%1 is a package for the %2")
                               .arg(EscapedText(packageName), platform::deviceModelName(packageModel)));
        // At most one entry matches, because addStranger merges a family into one.
        for (const auto &[family, names] : strangers)
            if (SameFamily(family, packageModel))
                members = QStringLiteral(" Its members are for a %1 too: %2.").arg(FamilyName(family), nameList(names));
    }
    if (!otherModel.isEmpty()) {
        const QString text = QStringLiteral("%1; %2.%3")
                                 .arg(otherModel.join(QStringLiteral("; ")), DeviceWords(device), members);
        // Found first, it takes over the reason and the top line even if a board refusal was
        // recorded meanwhile; otherwise it is added behind that refusal, whose reason stands.
        if (strangerFirst) {
            first = FitReason::OtherModel;
            refusals.prepend(text);
        } else {
            refuse(FitReason::OtherModel, text);
        }
    }
    // An empty item list ends here as well. One ticked item is enough to avoid this refusal, even
    // if it has no description.
    if (!anyTicked && !anyKnown)
        refuse(FitReason::NothingToUpload,
               QStringLiteral("%1 holds nothing to upload: no file in it is firmware, a user interface or a "
                              "storage format (only the device's clock would be set).")
                   .arg(EscapedText(packageName)));

    FitVerdict verdict;
    // With any refusal the downgrade lines are dropped, so the user is not asked about a package
    // that is refused anyway.
    if (first != FitReason::Fits) {
        verdict.reason = first;
        verdict.text = refusals.join(QLatin1Char('\n'));
    } else if (!downgrades.isEmpty()) {
        verdict.reason = FitReason::Downgrade;
        verdict.text = downgrades.join(QLatin1Char('\n'));
    }
    return verdict;
}

ExpectedVersions ExpectedDeviceVersions(const QStringList &uploadedNames)
{
    ExpectedVersions e;
    for (const QString &name : uploadedNames) {
        const Board board = FirmwareBoard(name);
        // Built anew for each name and stored only when complete: a later member without a version
        // does not erase an earlier one, while a later one with a version replaces it.
        ExpectedVersion v;
        if (board == Board::None || !MemberVersion(name, &v.version, &v.text))
            continue;
        v.known = true;
        v.member = name;
        (board == Board::Digital ? e.digital : e.analog) = v;
    }
    return e;
}

VersionCheck CheckDeviceVersions(const ExpectedVersions &expected, const QString &reportedDigital,
                                 const QString &reportedAnalog, bool reportsAnalog)
{
    VersionCheck c;
    c.expected = expected;
    // Trimmed first, so an answer of blanks counts as no answer below.
    c.reportedDigital = reportedDigital.trimmed();
    c.reportedAnalog = reportedAnalog.trimmed();
    QStringList mismatches;
    auto check = [&](const ExpectedVersion &want, const QString &reported, const char *what) {
        // Nothing expected for this board leaves checked as it was. If that holds for both boards,
        // matches is still true, so it means something only together with checked.
        if (!want.known)
            return;
        c.checked = true;
        if (reported.isEmpty() || reported == QLatin1String("-")) {
            mismatches << QStringLiteral("The device did not report its %1 version; %2 carries %3.")
                              .arg(QLatin1String(what), EscapedText(want.member), want.text);
            return;
        }
        const platform::FirmwareVersion got = ReportedVersion(reported);
        // Compared as numbers, not as texts: a reported "2.9" matches a member named with 290,
        // since both read as 2 and 90.
        if (got.major != want.version.major || got.minor != want.version.minor)
            mismatches << QStringLiteral("The device reports %1 %2, but %3 carries %4.")
                              .arg(QLatin1String(what), EscapedText(reported), EscapedText(want.member), want.text);
    };
    check(expected.digital, c.reportedDigital, "firmware");
    if (reportsAnalog)
        check(expected.analog, c.reportedAnalog, "second-board firmware");
    c.matches = mismatches.isEmpty();
    c.text = mismatches.join(QLatin1Char(' '));
    return c;
}

} // namespace packages
