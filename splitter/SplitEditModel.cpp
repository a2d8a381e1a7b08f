/*
 * Carries out the split-line edits on the state. Each recorded edit captures both lists and both
 * mirror flags, runs the change through the state's setters, and pushes a LinesCommand holding the
 * before and after. A drag works in stages: beginDrag takes the before, moveDrag writes each
 * position unrecorded, releaseDrag snaps the line, and closeOpenDrag pushes the single step. Any
 * other recorded edit, undo or redo closes an open drag first, so the steps never interleave.
 * Mirroring reflects v to 2 * floor(E / 2) - v, and the unrecorded helpers at the end do the list
 * work that the recorded edits reuse.
 */
#include "splitter/SplitEditModel.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace {

// Sorting must come first, because std::unique removes only adjacent duplicates.
void sortUnique(QList<int> &list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// One recorded edit: both lists and both mirror flags as they were before it and after it.
// The edit itself has already run when the command is pushed, so the first redo() has nothing
// to do.
class LinesCommand final : public QUndoCommand
{
public:
    LinesCommand(ImageTilerState *state, const QString &text,
                 const SplitEditModel::Recorded &before, const SplitEditModel::Recorded &after)
        : QUndoCommand(text)
        , m_state(state)
        , m_before(before)
        , m_after(after)
    {
    }

    void undo() override { apply(m_before); }

    void redo() override
    {
        // QUndoStack::push calls redo() at once. This flag turns that first call into a no-op, and
        // later redos reapply the after state.
        if (m_firstRedo) {
            m_firstRedo = false;
            return;
        }
        apply(m_after);
    }

private:
    void apply(const SplitEditModel::Recorded &r)
    {
        // If the state has been destroyed, the QPointer is null and undo or redo does nothing.
        if (!m_state)
            return;
        // The flags first: whatever a flag change brings about, the lists end as recorded.
        // Each setter emits only when its value really changes.
        m_state->setManualMirrorVertical(r.mirrorVertical);
        m_state->setManualMirrorHorizontal(r.mirrorHorizontal);
        m_state->setManualVerticalSplitsPx(r.lines.vertical);
        m_state->setManualHorizontalSplitsPx(r.lines.horizontal);
    }

    QPointer<ImageTilerState> m_state;
    SplitEditModel::Recorded m_before;
    SplitEditModel::Recorded m_after;
    bool m_firstRedo = true;
};

} // namespace

SplitEditModel::SplitEditModel(ImageTilerState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_undoStack(new QUndoStack(this))
{
}

SplitEditModel::~SplitEditModel() = default;

int SplitEditModel::imgW() const
{
    return m_state ? m_state->image().width() : 0;
}

int SplitEditModel::imgH() const
{
    return m_state ? m_state->image().height() : 0;
}

int SplitEditModel::extent(Axis axis) const
{
    return axis == Vertical ? imgW() : imgH();
}

QList<int> SplitEditModel::lines(Axis axis) const
{
    if (!m_state)
        return {};
    return axis == Vertical ? m_state->manualVerticalSplitsPx()
                            : m_state->manualHorizontalSplitsPx();
}

bool SplitEditModel::mirrorOn(Axis axis) const
{
    if (!m_state)
        return false;
    return axis == Vertical ? m_state->manualMirrorVertical() : m_state->manualMirrorHorizontal();
}

int SplitEditModel::clampPx(Axis axis, int v) const
{
    return std::clamp(v, 0, std::max(0, extent(axis)));
}

int SplitEditModel::mirrorPx(Axis axis, int v) const
{
    // For E = 100, the mirror of 30 is 70. For E = 101, the axis is at 50, so 0 mirrors to 100 and
    // 101 mirrors to -1, which is why clampedMirrorPx exists.
    return 2 * (extent(axis) / 2) - v;
}

int SplitEditModel::clampedMirrorPx(Axis axis, int v) const
{
    return clampPx(axis, mirrorPx(axis, v));
}

int SplitEditModel::snapToFreeGap(int v, const QList<int> &others, int gap, int lo, int hi,
                                  int dir)
{
    // lower_bound finds the first other line at or above v; the one before it is the lower
    // neighbour.
    const auto nextIt = std::lower_bound(others.cbegin(), others.cend(), v);
    const bool hasNext = nextIt != others.cend();
    const bool hasPrev = nextIt != others.cbegin();

    // Neighbours at or beyond a border do not bound the range; the border plus gap does instead.
    // With v = 102, others {100, 200}, gap 4 and range 0 to 500, low is 104, high is 196, and the
    // result is 104.
    const int low = (hasPrev && *(nextIt - 1) > lo) ? *(nextIt - 1) + gap : lo + gap;
    const int high = (hasNext && *nextIt < hi) ? *nextIt - gap : hi - gap;
    if (low > high)
        return dir >= 0 ? low : high;
    return std::clamp(v, low, high);
}

SplitEditModel::Snapshot SplitEditModel::snapshot() const
{
    if (!m_state)
        return {};
    return Snapshot{m_state->manualVerticalSplitsPx(), m_state->manualHorizontalSplitsPx()};
}

SplitEditModel::Recorded SplitEditModel::recorded() const
{
    if (!m_state)
        return {};
    return Recorded{snapshot(), m_state->manualMirrorVertical(),
                    m_state->manualMirrorHorizontal()};
}

void SplitEditModel::writeLines(Axis axis, const QList<int> &list)
{
    if (!m_state)
        return;
    if (axis == Vertical)
        m_state->setManualVerticalSplitsPx(list);
    else
        m_state->setManualHorizontalSplitsPx(list);
}

void SplitEditModel::push(const QString &text, const Recorded &before)
{
    // Recorded also when nothing changed: every user action is one step.
    m_undoStack->push(new LinesCommand(m_state, text, before, recorded()));
}

void SplitEditModel::record(const QString &text, const std::function<void()> &edit)
{
    // Without a state no edit runs and no step is pushed.
    if (!m_state)
        return;
    // A still-open drag becomes its own step before this edit's before is taken.
    closeOpenDrag();
    const Recorded before = recorded();
    edit();
    push(text, before);
}

void SplitEditModel::closeOpenDrag()
{
    if (!m_drag.active)
        return;
    // The drag is cleared before pushing, so it is closed only once; its after is whatever the
    // lines are at this moment.
    m_drag = Drag();
    push(tr("Move Line"), m_dragBefore);
}

// --- Recorded edits -----------------------------------------------------------------------

void SplitEditModel::addLine(Axis axis, int posPx)
{
    record(tr("Add Line"), [&] {
        // The lambda runs synchronously inside record(), so capturing by reference is enough.
        QList<int> list = lines(axis);
        const int pos = clampPx(axis, posPx);
        list.append(pos);
        if (mirrorOn(axis)) {
            const int m = clampedMirrorPx(axis, posPx);
            // A line at the mirror axis is its own partner. For E = 100, adding 50 adds one line
            // only.
            if (m != pos)
                list.append(m);
        }
        // Adding at a position already present leaves the list unchanged, but the step is still
        // recorded.
        sortUnique(list);
        writeLines(axis, list);
    });
}

void SplitEditModel::deleteLine(Axis axis, int index)
{
    record(tr("Delete Line"), [&] { deleteSplit(axis, index); });
}

void SplitEditModel::nudgeLine(Axis axis, int index, int deltaPx)
{
    record(tr("Nudge Line"), [&] { nudge(axis, index, deltaPx); });
}

void SplitEditModel::setLinePosition(Axis axis, int index, int posPx)
{
    record(tr("Set Line Position"), [&] {
        QList<int> list = lines(axis);
        // A bad index changes nothing, yet record() still pushes a step.
        if (index < 0 || index >= list.size())
            return;
        // The position goes through nudge so that a mirrored partner follows. The delta is
        // measured to the clamped target.
        nudge(axis, index, clampPx(axis, posPx) - list.at(index));
    });
}

void SplitEditModel::setMirror(Axis axis, bool on)
{
    record(tr("Mirror Lines"), [&] {
        // Storing the flag lets the dialog bring both boxes and both axes in line first;
        // the apply or remove below then finds its own axis done.
        if (axis == Horizontal)
            m_state->setManualMirrorHorizontal(on);
        else
            m_state->setManualMirrorVertical(on);
        // applyMirrorNow adds the missing partners; removeMirrorsNow keeps the left or top line of
        // each pair.
        if (on)
            applyMirrorNow(axis);
        else
            removeMirrorsNow(axis);
    });
}

void SplitEditModel::clearLines()
{
    record(tr("Clear Lines"), [&] {
        writeLines(Vertical, {});
        writeLines(Horizontal, {});
    });
}

void SplitEditModel::beginDrag(Axis axis, int index)
{
    if (!m_state)
        return;
    closeOpenDrag();
    const QList<int> list = lines(axis);
    // The drag stores positions rather than the index; a bad index makes it track -1.
    const int v = (index >= 0 && index < list.size()) ? list.at(index) : -1;
    m_drag.active = true;
    m_drag.axis = axis;
    m_drag.currentPx = m_drag.startPx = m_drag.lastPx = v;
    // The before is taken after any earlier drag has been closed, so it already includes that
    // drag.
    m_dragBefore = recorded();
}

void SplitEditModel::moveDrag(int c)
{
    if (!m_state || !m_drag.active)
        return;
    QList<int> list = lines(m_drag.axis);
    // The line is found again by its value. If two lines share that position, the first one in the
    // list is the one moved.
    const int i = list.indexOf(m_drag.currentPx);
    if (i < 0)
        return;
    // No spacing rule while moving: the line may touch or cross others until it is let go.
    list[i] = c;
    if (mirrorOn(m_drag.axis)) {
        // The partner is looked up at the mirror of the old position. For E = 100, dragging 30 to
        // 35 moves the line at 70 to 65.
        const int p = list.indexOf(mirrorPx(m_drag.axis, m_drag.currentPx));
        if (p >= 0 && p != i)
            list[p] = clampedMirrorPx(m_drag.axis, c);
    }
    m_drag.lastPx = c;
    m_drag.currentPx = c;
    writeLines(m_drag.axis, list);
}

void SplitEditModel::releaseDrag()
{
    if (!m_drag.active)
        return;
    if (m_state) {
        const Axis axis = m_drag.axis;
        QList<int> list = lines(axis);
        const int i = list.indexOf(m_drag.currentPx);
        if (i >= 0) {
            const int e = extent(axis);
            QList<int> others = list;
            others.removeAt(i);
            std::sort(others.begin(), others.end());
            // The direction comes from the net movement from start to last. The partner, which
            // moves the opposite way, is snapped with -dir.
            const int dir = m_drag.lastPx >= m_drag.startPx ? 1 : -1;
            const int t = snapToFreeGap(list.at(i), others, kSnapGapPx, 0, e, dir);
            if (mirrorOn(axis)) {
                const int m = clampedMirrorPx(axis, t);
                const int p = list.indexOf(mirrorPx(axis, m_drag.currentPx));
                if (p >= 0 && p != i) {
                    // Both the dragged line and its partner are left out, so the partner is not
                    // pushed away from its own pair.
                    QList<int> others2;
                    for (int k = 0; k < list.size(); ++k) {
                        if (k != i && k != p)
                            others2.append(list.at(k));
                    }
                    std::sort(others2.begin(), others2.end());
                    list[p] = snapToFreeGap(m, others2, kSnapGapPx, 0, e, -dir);
                }
            }
            // The dragged line's entry is written last, so the partner lookup above sees the list
            // as the drag left it.
            list[i] = t;
            writeLines(axis, list);
        }
    }
    // The pushed step holds the snapped positions as its after.
    closeOpenDrag();
}

void SplitEditModel::undo()
{
    // Closing first makes an open drag the step that this undo reverts.
    closeOpenDrag();
    m_undoStack->undo();
}

void SplitEditModel::redo()
{
    closeOpenDrag();
    m_undoStack->redo();
}

// --- Unrecorded list operations -------------------------------------------------------------

void SplitEditModel::deleteSplit(Axis axis, int index)
{
    QList<int> list = lines(axis);
    if (!m_state || index < 0 || index >= list.size())
        return;
    // A line and the line at its mirror position go together, mirrored or not: pairs made
    // while mirroring was on stay pairs after it is switched off.
    const int partner = list.indexOf(clampedMirrorPx(axis, list.at(index)));
    // The partner equals index when the line sits on the mirror axis. The larger index is removed
    // first so the smaller one stays valid.
    if (partner >= 0 && partner != index) {
        list.removeAt(std::max(partner, index));
        list.removeAt(std::min(partner, index));
    } else {
        list.removeAt(index);
    }
    writeLines(axis, list);
}

void SplitEditModel::nudge(Axis axis, int index, int deltaPx)
{
    QList<int> list = lines(axis);
    if (!m_state || index < 0 || index >= list.size())
        return;
    const int oldPx = list.at(index);
    // A nudge past a border stops at the border.
    const int newPx = clampPx(axis, oldPx + deltaPx);
    list[index] = newPx;
    if (mirrorOn(axis)) {
        // For E = 100, nudging 30 by +2 gives 32 and moves its partner 70 to 68.
        const int p = list.indexOf(mirrorPx(axis, oldPx));
        if (p >= 0 && p != index)
            list[p] = clampedMirrorPx(axis, newPx);
    }
    writeLines(axis, list);
}

void SplitEditModel::applyMirrorNow(Axis axis)
{
    const QList<int> read = lines(axis);
    if (!m_state || read.isEmpty())
        return;
    QList<int> list = read;
    // The loop walks the original list, so added partners are not mirrored again, and a partner
    // already present is not doubled.
    for (int v : read) {
        const int m = clampedMirrorPx(axis, v);
        if (!list.contains(m))
            list.append(m);
    }
    sortUnique(list);
    writeLines(axis, list);
}

void SplitEditModel::removeMirrorsNow(Axis axis)
{
    const QList<int> read = lines(axis);
    if (!m_state || read.isEmpty())
        return;
    // half is floor(E / 2); a line exactly on it always stays. For E = 100, the pair 30/70 keeps
    // 30.
    const int half = extent(axis) / 2;
    QList<int> list;
    for (int v : read) {
        // Of each mirrored pair the line in the left or top half stays.
        if (v > half && read.contains(mirrorPx(axis, v)))
            continue;
        list.append(v);
    }
    sortUnique(list);
    writeLines(axis, list);
}
