#include "platform/mfc/dialoglayout.h"

#include <algorithm>
#include <map>

namespace {

bool SharesRows(const RECT& a, const RECT& b)
{
    return a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

}  // namespace

std::vector<RECT> DialogLayout::Arrange(const std::vector<Item>& items, SIZE& client, SIZE margin)
{
    const size_t n = items.size();
    std::vector<RECT> rects(n);
    for (size_t i = 0; i < n; ++i)
        rects[i] = items[i].rect;

    // A spin button's buddy speaks for the pair: the pair's rectangle is the buddy's, and it
    // needs the room of both.
    std::vector<int> spinFor(n, -1);
    for (size_t i = 0; i < n; ++i) {
        int buddy = items[i].spinOf;
        if (buddy >= 0 && static_cast<size_t>(buddy) < n)
            spinFor[buddy] = static_cast<int>(i);
    }
    auto needWidth = [&](size_t i) {
        int need = items[i].needWidth;
        if (spinFor[i] >= 0)
            need = std::max(need, items[i].rect.right - items[i].rect.left) + items[spinFor[i]].needWidth;
        return need;
    };
    auto placed = [&](size_t i) { return items[i].spinOf < 0; };

    // Columns: dx moves a control's left edge, grow widens it; repeated until nothing moves.
    std::vector<int> dx(n, 0), grow(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (placed(i))
            grow[i] = std::max(0, needWidth(i) - static_cast<int>(rects[i].right - rects[i].left));
    for (int pass = 0; pass < 50; ++pass) {
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            if (!placed(i))
                continue;
            int movedRight = dx[i] + grow[i];
            for (size_t j = 0; j < n; ++j) {
                if (j == i || !placed(j))
                    continue;
                const RECT &a = rects[i], &b = rects[j];
                if (items[j].container && Inside(b, a) && !(items[i].container && Inside(a, b))) {
                    // The box's right edge follows the controls inside it.
                    int need = movedRight - dx[j];
                    if (need > grow[j]) {
                        grow[j] = need;
                        changed = true;
                    }
                } else if (b.left >= a.right && SharesRows(a, b) && dx[j] < movedRight) {
                    dx[j] = movedRight;
                    changed = true;
                }
            }
        }
        if (!changed)
            break;
    }

    // Rows: shift[y] moves every edge at y; an edge at or below a control's bottom moves at
    // least as far as the control's top plus the height it lacks.
    std::vector<int> edges;
    for (size_t i = 0; i < n; ++i) {
        edges.push_back(rects[i].top);
        edges.push_back(rects[i].bottom);
    }
    edges.push_back(client.cy);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::map<int, int> shift;
    for (int e : edges)
        shift[e] = 0;
    std::vector<size_t> byBottom;
    for (size_t i = 0; i < n; ++i)
        if (placed(i))
            byBottom.push_back(i);
    auto lacking = [&](size_t i) {
        int need = items[i].needHeight;
        if (spinFor[i] >= 0)
            need = std::max(need, items[spinFor[i]].needHeight);
        return std::max(0, need - static_cast<int>(rects[i].bottom - rects[i].top));
    };
    int running = 0;
    for (int e : edges) {
        int s = running;
        for (size_t i : byBottom)
            if (rects[i].bottom <= e && rects[i].top < e)
                s = std::max(s, shift[rects[i].top] + lacking(i));
        shift[e] = s;
        running = s;
    }

    std::vector<RECT> out(n);
    int right = 0, bottom = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!placed(i))
            continue;
        const RECT& r = rects[i];
        RECT o;
        o.left = r.left + dx[i];
        o.right = r.right + dx[i] + grow[i];
        o.top = r.top + shift[r.top];
        if (items[i].stretches)
            o.bottom = r.bottom + shift[r.bottom];
        else
            o.bottom = o.top + std::max<LONG>(r.bottom - r.top, items[i].needHeight);
        if (spinFor[i] >= 0)
            o.bottom = std::max<LONG>(o.bottom, o.top + items[spinFor[i]].needHeight);
        out[i] = o;
        // A control that moved keeps its gap to the window's edge, up to the margin.
        if (o.right > r.right)
            right = std::max<int>(right, o.right + std::clamp<int>(client.cx - r.right, 0, margin.cx));
        if (o.bottom > r.bottom + shift[client.cy])
            bottom = std::max<int>(bottom, o.bottom + std::clamp<int>(client.cy - r.bottom, 0, margin.cy));
    }
    // A control stands centred beside the controls of its row that grew more (a label beside a
    // field that grew).
    for (size_t i = 0; i < n; ++i) {
        if (!placed(i) || items[i].stretches || items[i].container)
            continue;
        int grown = 0;
        for (size_t j = 0; j < n; ++j)
            if (j != i && placed(j) && !items[j].stretches && !items[j].container &&
                SharesRows(rects[i], rects[j]) && rects[j].top <= rects[i].top &&
                rects[j].bottom >= rects[i].bottom)
                grown = std::max(grown, lacking(j));
        int down = std::max(0, grown - lacking(i)) / 2;
        out[i].top += down;
        out[i].bottom += down;
    }
    // The spin buttons at the right end of their buddies' rectangles.
    for (size_t i = 0; i < n; ++i) {
        int buddy = items[i].spinOf;
        if (buddy < 0 || static_cast<size_t>(buddy) >= n)
            continue;
        RECT& b = out[buddy];
        int width = items[i].needWidth;
        out[i] = {b.right - width, b.top, b.right, b.bottom};
        b.right -= width;
    }
    client.cx = std::max<LONG>(client.cx, right);
    client.cy = std::max<LONG>(client.cy + shift[client.cy], bottom);
    return out;
}
