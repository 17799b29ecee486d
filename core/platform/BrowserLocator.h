#pragma once

#include <QString>

namespace tarq {

// Finds the Chromium-family browser that the browser check drives. A configured path wins when
// it names an executable file; otherwise the first of "chromium", "chromium-browser" and
// "google-chrome" on PATH. Nothing is cached: PATH is read at every call.
class BrowserLocator
{
public:
    BrowserLocator() = delete;

    // The absolute path of the browser, or an empty string when there is none.
    static QString find(const QString &configured = {});
};

} // namespace tarq
