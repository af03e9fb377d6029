#pragma once

#include "base/Session.h"
#include "server/DownloadDriver.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLocale>

namespace server {

// The query of one request, without the leading "?": z (digest), s (serial), b
// (random number), c (county), gc (course ids), st (request type), o (language),
// in that order. The digest covers the raw serial, the serial reversed and the
// request secret. Every value travels percent-encoded so that no serial number can
// add, end or cut a field; the "," between course ids stays as it is.
QByteArray BuildQuery(const base::Session &session, const WindowRequest &request, QByteArrayView requestSecret,
                      const QLocale &locale = QLocale::system());

// The text of a random number in [0, 1): at most seven significant digits, the
// locale's decimal separator, no trailing zeros.
QByteArray randomNumberText(float value, const QLocale &locale);

// Percent-encoding of one query value: unreserved characters and "," stay.
QByteArray encodeQueryValue(QByteArrayView value);

} // namespace server
