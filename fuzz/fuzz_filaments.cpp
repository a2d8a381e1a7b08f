// Filament lists: any JSON is accepted as a valid list or refused with a reason; an accepted
// list validates and survives being written and read again.
#include "FuzzCommon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "printfiles/Filaments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzApplication();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzBytes(data, size), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return 0;
    const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    QList<Filament> list;
    QString error;
    if (!Filaments::fromJson(value, 25, &list, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(Filaments::validate(list, 25, &error));
    QList<Filament> again;
    FUZZ_CHECK(Filaments::fromJson(Filaments::toJson(list), 25, &again, &error));
    FUZZ_CHECK(again == list);
    return 0;
}
