#pragma once

#include <QList>

class QWidget;

/// Keyboard focus in reading order.
namespace FocusOrder {

/// Chains the Tab order of every focusable, visible widget below `root` the way the eye reads
/// the window: region by region in the order given (a widget belongs to the first region that
/// holds it; a null entry stands for every widget in no other region, which otherwise come
/// last), inside a region row by row from the top and, within a row, from the left. Scroll
/// areas around controls are no stop of their own.
void applyVisualOrder(QWidget *root, const QList<QWidget *> &regions);

/// The widgets that Tab visits from `first` on, in order, until it comes back (at most `limit`).
QList<QWidget *> tabChain(QWidget *first, int limit = 200);

} // namespace FocusOrder
