/*
 * Maps transfer kinds, results and origins to and from the names used in the journal, and builds
 * the readable origin and result texts. Lookups scan small constant tables, and name matching
 * ignores case. A chain of OriginScope objects, one chain per thread, lets later code ask who
 * started the work running now.
 */
#include "engine/transfer_record.h"

#include <array>
#include <utility>

namespace dnc
{

namespace
{

// Both lookup directions read this one table, so a pair added here works both ways. A kind missing
// from it maps to an empty string.
constexpr std::array<std::pair<TransferKind, const char *>, 10> kKinds{{
    {TransferKind::Send, "send"},
    {TransferKind::Receive, "receive"},
    {TransferKind::Get, "get"},
    {TransferKind::Save, "save"},
    {TransferKind::Log, "log"},
    {TransferKind::List, "list"},
    {TransferKind::Compare, "compare"},
    {TransferKind::Binary, "binary"},
    {TransferKind::Mazatrol, "mazatrol"},
    {TransferKind::Direct, "direct"},
}};

constexpr std::array<std::pair<TransferResult, const char *>, 6> kResults{{
    {TransferResult::Done, "done"},
    {TransferResult::Cancelled, "cancelled"},
    {TransferResult::LineLost, "line lost"},
    {TransferResult::Refused, "refused"},
    {TransferResult::NotFound, "not found"},
    {TransferResult::SaveFailed, "save failed"},
}};

// The innermost live scope on this thread; each scope keeps the one it covered in outer_.
thread_local const OriginScope *t_scope = nullptr;

} // namespace

QString transfer_kind_name(TransferKind kind)
{
    for (const auto &[k, name] : kKinds) {
        if (k == kind)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<TransferKind> transfer_kind_from_name(const QString &name)
{
    for (const auto &[k, text] : kKinds) {
        // Case is ignored: "SEND" gives Send. A name with no match gives nullopt.
        if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return k;
    }
    return std::nullopt;
}

QString transfer_result_name(TransferResult result)
{
    for (const auto &[r, name] : kResults) {
        if (r == result)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<TransferResult> transfer_result_from_name(const QString &name)
{
    for (const auto &[r, text] : kResults) {
        if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return r;
    }
    return std::nullopt;
}

QString transfer_origin_name(TransferOrigin::Kind kind)
{
    // There is no default case; a value outside the enumerators falls through to the empty string.
    switch (kind) {
    case TransferOrigin::Request:
        return QStringLiteral("request");
    case TransferOrigin::Window:
        return QStringLiteral("window");
    case TransferOrigin::WebRemote:
        return QStringLiteral("web remote");
    case TransferOrigin::Automation:
        return QStringLiteral("automation");
    case TransferOrigin::Script:
        return QStringLiteral("script");
    case TransferOrigin::Server:
        return QStringLiteral("server");
    }
    return {};
}

QString transfer_origin_text(const TransferOrigin &origin)
{
    // A request ignores client and always reads "the control".
    if (origin.kind == TransferOrigin::Request)
        return QStringLiteral("the control");
    const QString name = transfer_origin_name(origin.kind);
    return origin.client.isEmpty() ? name : name + QLatin1Char(' ') + origin.client;
}

QString transfer_result_text(const TransferRecord &record)
{
    const QString name = transfer_result_name(record.result);
    if (record.detail.isEmpty())
        return name;
    // "cancelled by window", "line lost at line 5 of 9", "refused: ...".
    const bool phrase = record.result == TransferResult::LineLost ||
                        (record.result == TransferResult::Cancelled &&
                         record.detail.startsWith(QLatin1String("by ")));
    // Cancelled with detail "by a newer request" reads "cancelled by a newer request"; Cancelled
    // with any other detail takes the colon, as Refused does.
    return name + (phrase ? QStringLiteral(" ") : QStringLiteral(": ")) + record.detail;
}

// Pushes itself onto the thread's chain. The destructor restores outer_, so scopes must end in the
// reverse order they began, on the same thread.
OriginScope::OriginScope(TransferOrigin origin) : origin_(std::move(origin)), outer_(t_scope)
{
    t_scope = this;
}

OriginScope::~OriginScope()
{
    t_scope = outer_;
}

const TransferOrigin *OriginScope::current()
{
    // The pointer stays valid only while that scope lives.
    return t_scope ? &t_scope->origin_ : nullptr;
}

} // namespace dnc
