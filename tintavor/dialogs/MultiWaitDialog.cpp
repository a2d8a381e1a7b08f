#include "host/MultiWaitDialog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

MultiWaitDialog::MultiWaitDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MultiWaitDialog"));
    setWindowTitle(tr("Working..."));
    setModal(false);
    auto *top = new QVBoxLayout(this);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(10);
    top->addLayout(m_rowsLayout);
    top->addStretch(1);
    setMinimumWidth(420);
}

MultiWaitDialog::~MultiWaitDialog() = default;

void MultiWaitDialog::ensureRowWidgets(const QString &key, const QString &title)
{
    // A dialog that is shown again starts a new round of work: rows that finished in the last
    // round would only confuse.
    if (!isVisible())
        dropFinishedRows(key);

    Row &row = rows[key];
    if (!row.label) {
        auto *box = new QWidget(this);
        box->setObjectName(QStringLiteral("row_") + key);
        auto *grid = new QVBoxLayout(box);
        grid->setContentsMargins(0, 0, 0, 0);
        auto *line = new QHBoxLayout;
        row.label = new QLabel(box);
        row.label->setObjectName(QStringLiteral("label_") + key);
        row.bar = new QProgressBar(box);
        row.bar->setObjectName(QStringLiteral("bar_") + key);
        row.bar->setMinimumWidth(260);
        row.bar->setFormat(tr("%p% (%v of %m)"));
        row.cancelButton = new QPushButton(tr("Cancel"), box);
        row.cancelButton->setObjectName(QStringLiteral("cancel_") + key);
        row.cancelButton->setAutoDefault(false);
        line->addWidget(row.bar, 1);
        line->addWidget(row.cancelButton);
        auto *detail = new QLabel(box);
        detail->setObjectName(QStringLiteral("detail_") + key);
        detail->setTextFormat(Qt::PlainText);
        detail->hide();
        grid->addWidget(row.label);
        grid->addLayout(line);
        grid->addWidget(detail);
        // The key, not the row, is captured: rows may be dropped or rebound meanwhile.
        connect(row.cancelButton, &QPushButton::clicked, this, [this, key] { cancelRow(key); });
        m_rowsLayout->addWidget(box);
    }
    row.label->setText(title);
}

void MultiWaitDialog::removeWatcher(Row &row)
{
    if (!row.watcher)
        return;
    // The old future's signals must not reach the row any more; the watcher itself may be
    // inside one of its own signal emissions, so it goes later.
    row.watcher->disconnect();
    row.watcher->deleteLater();
    row.watcher = nullptr;
}

void MultiWaitDialog::resetRowVisuals(Row &row)
{
    if (row.bar) {
        row.bar->setRange(0, 0); // busy until the future reports a range
        row.bar->setValue(0);
    }
    if (row.cancelButton) {
        row.cancelButton->setEnabled(true);
        row.cancelButton->setText(tr("Cancel"));
    }
    if (row.label) {
        // The row's box holds one detail line; a new round starts without it.
        for (QLabel *label : row.label->parentWidget()->findChildren<QLabel *>()) {
            if (label->objectName().startsWith(QLatin1String("detail_"))) {
                label->clear();
                label->setToolTip(QString());
                label->hide();
            }
        }
    }
    row.runState = 1;
    row.cancelRequested = false;
    row.startedMs = QDateTime::currentMSecsSinceEpoch();
}

void MultiWaitDialog::relayoutAndResize()
{
    if (m_rowsLayout)
        m_rowsLayout->invalidate();
    if (layout())
        layout()->activate();
    resize(qMax(width(), sizeHint().width()), sizeHint().height());
}

void MultiWaitDialog::tryCloseIfDone()
{
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (it->runState == 0 && it->cancelButton)
            it->cancelButton->setEnabled(false);
    }
    if (!anyRunning())
        close();
}

void MultiWaitDialog::setRowDetail(const QString &key, const QString &text)
{
    const auto it = rows.constFind(key);
    if (it == rows.constEnd() || !it->label)
        return;
    auto *detail = it->label->parentWidget()->findChild<QLabel *>(QStringLiteral("detail_") + key);
    if (!detail)
        return;
    // Long tile names are elided in the middle, so the window keeps its width.
    const int room = std::max(120, it->bar ? it->bar->width() : 260);
    detail->setText(detail->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    detail->setToolTip(text);
    detail->setVisible(!text.isEmpty());
}

QString MultiWaitDialog::rowDetail(const QString &key) const
{
    const auto it = rows.constFind(key);
    if (it == rows.constEnd() || !it->label)
        return {};
    const auto *detail =
        it->label->parentWidget()->findChild<QLabel *>(QStringLiteral("detail_") + key);
    return detail ? detail->toolTip() : QString();
}

bool MultiWaitDialog::anyRunning() const
{
    for (const Row &row : rows) {
        if (row.runState != 0)
            return true;
    }
    return false;
}

bool MultiWaitDialog::cancelRow(const QString &key)
{
    auto it = rows.find(key);
    if (it == rows.end() || it->runState == 0 || !it->watcher)
        return false;
    it->cancelRequested = true;
    it->watcher->cancel();
    if (it->cancelButton) {
        it->cancelButton->setEnabled(false);
        it->cancelButton->setText(tr("Cancelling..."));
    }
    return true;
}

void MultiWaitDialog::closeEvent(QCloseEvent *event)
{
    // Closing the window stops the work it shows, like each row's Cancel; refusing to close
    // would also stop the application from quitting.
    for (auto it = rows.begin(); it != rows.end(); ++it)
        cancelRow(it.key());
    QDialog::reject(); // the base's, which hides even while rows still wind down
    event->accept();
}

void MultiWaitDialog::reject()
{
    if (anyRunning())
        return;
    QDialog::reject();
}

void MultiWaitDialog::dropFinishedRows(const QString &keep)
{
    for (auto it = rows.begin(); it != rows.end();) {
        if (it.key() == keep || it->runState != 0) {
            ++it;
            continue;
        }
        removeWatcher(*it);
        if (it->label)
            delete it->label->parentWidget(); // the row's box with all its widgets
        it = rows.erase(it);
    }
}
