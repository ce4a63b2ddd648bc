/*
 * Answers questions about marks and their authors: whether an outline closes or is filled, who
 * owns a mark, and areas, lengths and distances in the units of the points. Marks name their users
 * by index, so users can be removed only together with a renumbering of the marks.
 */
#include "engine/rxredline_mark.h"

#include <QDateTime>
#include <QLineF>
#include <algorithm>
#include <cmath>

namespace rx::markup {

bool Mark::isClosed() const
{
    if (type == dtRectangles)
        return true;
    if (type != dtLines)
        return false;
    return subType == lnArea || ((subType == lnPolyline || subType == lnPolycurve) && alternative >= 1);
}

bool Mark::isFilled() const
{
    if (type == dtRectangles)
        return alternative == 2 || alternative == 3;
    return isClosed() && (alternative == 2 || alternative == 3 || subType == lnArea);
}

// A user marked deleted is passed over, so the same name gets a new entry that
// removeDeletedUsers() leaves alone.
int Layer::userIndex(const QString& name, const QString& file)
{
    for (std::size_t i = 0; i < users.size(); ++i)
        if (users[i].name == name && !users[i].deleted)
            return int(i);
    User u;
    u.name = name;
    u.created = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    u.file = file;
    users.push_back(u);
    return int(users.size()) - 1;
}

bool Layer::shown(const Mark& m) const
{
    // A mark whose index names no user counts as shown.
    return m.user < 0 || m.user >= int(users.size()) || users[std::size_t(m.user)].enabled;
}

bool Layer::removeDeletedUsers()
{
    // Old index to new, -1 for a removed user: A, B (deleted), C give 0, -1, 1. Marks are erased
    // and renumbered while their indexes still refer to the old list.
    std::vector<int> newIndex(users.size(), -1);
    std::vector<User> kept;
    for (std::size_t i = 0; i < users.size(); ++i)
        if (!users[i].deleted) {
            newIndex[i] = int(kept.size());
            kept.push_back(users[i]);
        }
    if (kept.size() == users.size())
        return false;
    std::erase_if(marks, [&](const Mark& m) {
        return m.user >= 0 && m.user < int(newIndex.size()) && newIndex[std::size_t(m.user)] < 0;
    });
    for (Mark& m : marks)
        if (m.user >= 0 && m.user < int(newIndex.size()))
            m.user = newIndex[std::size_t(m.user)];
    users = std::move(kept);
    return true;
}

double polygonArea(const std::vector<QPointF>& pts)
{
    double twice = 0;
    for (std::size_t i = 0, n = pts.size(); i < n; ++i) {
        const QPointF& a = pts[i];
        const QPointF& b = pts[(i + 1) % n];
        twice += a.x() * b.y() - b.x() * a.y();
    }
    // The sign only tells the direction of the outline. Fewer than three points give 0.
    return std::abs(twice) / 2;
}

double polylineLength(const std::vector<QPointF>& pts)
{
    double len = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
        len += QLineF(pts[i - 1], pts[i]).length();
    return len;
}

double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double len2 = QPointF::dotProduct(d, d);
    // A segment of no length is treated as the point a.
    double t = len2 > 0 ? QPointF::dotProduct(p - a, d) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return QLineF(p, a + t * d).length();
}

}  // namespace rx::markup
