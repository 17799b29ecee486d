#pragma once

#include <QString>

namespace tarq {

// Whether an address may serve as the base URL of the main model connection, which the
// key goes to: https to any host, or plain http only to this machine (localhost, 127.0.0.1
// or ::1), so a key never crosses the network unencrypted. An address with user
// information, a query, a fragment or an unfilled "{…}" template placeholder is refused.
// Scheme and host are compared as the URL parser normalises them.
bool acceptableApiAddress(const QString &address);

} // namespace tarq
