#include "dialog/FocusOrder.h"

#include <QHash>
#include <QWidget>

#include <algorithm>

namespace FocusOrder {

namespace {

bool takesTab(const QWidget *w)
{
    return w->isVisibleTo(w->window()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
        && !w->focusProxy();
}

struct Item
{
    QWidget *widget;
    QRect rect; // in the root's coordinates
};

// Row by row: an item joins the current row when its vertical centre lies within the row's
// first item; rows then read left to right.
QList<Item> readingOrder(QList<Item> items)
{
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.rect.center().y() < b.rect.center().y();
    });
    QList<Item> ordered;
    for (qsizetype i = 0; i < items.size();) {
        const QRect head = items.at(i).rect;
        qsizetype end = i + 1;
        while (end < items.size() && items.at(end).rect.center().y() <= head.bottom())
            ++end;
        QList<Item> row(items.begin() + i, items.begin() + end);
        std::stable_sort(row.begin(), row.end(),
                         [](const Item &a, const Item &b) { return a.rect.x() < b.rect.x(); });
        ordered.append(row);
        i = end;
    }
    return ordered;
}

// The outermost group box between `scope` (exclusive) and `w`, or w itself: a group is read
// as one block, all of its controls before the next block.
QWidget *blockOf(QWidget *w, QWidget *scope)
{
    QWidget *block = w;
    for (QWidget *p = w->parentWidget(); p && p != scope; p = p->parentWidget()) {
        if (p->inherits("QGroupBox"))
            block = p;
    }
    return block;
}

// The controls in reading order, a group box's controls together where the box stands.
QList<QWidget *> orderWithin(const QList<Item> &controls, QWidget *scope, QWidget *root)
{
    QList<Item> blocks;
    QHash<QWidget *, QList<Item>> members;
    for (const Item &item : controls) {
        QWidget *block = blockOf(item.widget, scope);
        if (!members.contains(block))
            blocks.append({block, QRect(block->mapTo(root, QPoint(0, 0)), block->size())});
        members[block].append(item);
    }
    QList<QWidget *> ordered;
    for (const Item &block : readingOrder(blocks)) {
        if (block.widget->inherits("QGroupBox") && !(members.value(block.widget).size() == 1
                                                     && members.value(block.widget).first().widget
                                                            == block.widget))
            ordered.append(orderWithin(members.value(block.widget), block.widget, root));
        else
            ordered.append(block.widget);
    }
    return ordered;
}

} // namespace

void applyVisualOrder(QWidget *root, const QList<QWidget *> &regions)
{
    if (!root)
        return;
    QList<QList<Item>> byRegion(regions.size() + 1);
    qsizetype rest = regions.indexOf(nullptr);
    if (rest < 0)
        rest = regions.size();
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // A scroll area is a frame around its controls, not a control: it takes no stop.
        if (w->inherits("QScrollArea"))
            w->setFocusPolicy(Qt::NoFocus);
        // A combo box's popup list is a window of its own below the root: no stop here, and
        // a link to it would break the chain.
        if (!takesTab(w) || w->window() != root->window())
            continue;
        qsizetype region = rest;
        for (qsizetype r = 0; r < regions.size(); ++r) {
            if (regions.at(r) && (regions.at(r) == w || regions.at(r)->isAncestorOf(w))) {
                region = r;
                break;
            }
        }
        byRegion[region].append({w, QRect(w->mapTo(root, QPoint(0, 0)), w->size())});
    }
    QList<QWidget *> chain;
    for (const QList<Item> &items : byRegion)
        chain.append(orderWithin(items, root, root));
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

QList<QWidget *> tabChain(QWidget *first, int limit)
{
    QList<QWidget *> chain;
    if (!first)
        return chain;
    QWidget *w = first;
    do {
        if (takesTab(w))
            chain.append(w);
        w = w->nextInFocusChain();
    } while (w && w != first && chain.size() < limit);
    return chain;
}

} // namespace FocusOrder
