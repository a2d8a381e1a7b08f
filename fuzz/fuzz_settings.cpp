// The tiling settings block of a project: any JSON is read without failing, keeps every value
// in its range, and what it keeps is written back and read again unchanged.
#include "FuzzCommon.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "state/ImageTilerState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzApplication();
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzBytes(data, size));
    if (!doc.isObject())
        return 0;
    ImageTilerState state;
    state.fromJson(doc.object());
    const QJsonObject saved = state.toJson();
    ImageTilerState again;
    again.fromJson(saved);
    FUZZ_CHECK(again.toJson() == saved);
    (void)state.cutPlan();
    return 0;
}
