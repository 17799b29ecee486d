// Linked only into tarq_loopback, the test copy of the executable: the hosts that the program
// knows by name (the hosted preset's endpoint, GitHub's raw file host) answer from the
// loopback server on the port that the test names in TARQ_TEST_LOOPBACK_PORT. Only a port is
// taken, so even this copy reaches nothing but 127.0.0.1 through it; without the variable it
// is the program itself. The executable that is built and shipped has neither this file nor
// any variable or option that sends a key to another host.
#include "backend/ProviderPresets.h"
#include "backend/SkillLinks.h"

#include <QCoreApplication>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Runs as the application object is made, once every static of the program is in place.
void pointNamedHostsAtLoopback()
{
    bool given = false;
    const int port = qEnvironmentVariableIntValue("TARQ_TEST_LOOPBACK_PORT", &given);
    if (!given || port <= 0 || port > 65535)
        return;
    const QString server = u"http://127.0.0.1:%1"_s.arg(port);
    tarq::overrideEndpointForTests(u"Tesk Plus"_s, server + u"/v1"_s);
    tarq::overrideSkillHostForTests(QUrl(server));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(pointNamedHostsAtLoopback)
