#pragma once

class QWidget;

/// Keeps the mouse wheel from changing values the user is not editing: spin boxes and combo
/// boxes below `root` take the wheel only while they have the keyboard focus; otherwise the
/// wheel goes on to what holds them (a scroll area scrolls). Idempotent: controls that were
/// already guarded are skipped, so it can run again after more controls were added.
namespace WheelGuard {
void install(QWidget *root);
}
