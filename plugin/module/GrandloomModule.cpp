// The plug-in module's own translation unit. Everything it exports (the plug-in entry and its
// metadata) comes from grandloom_core, linked in whole.
namespace {
[[maybe_unused]] constexpr int kGrandloomModule = 1;
}
