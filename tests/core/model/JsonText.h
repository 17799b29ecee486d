#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// Fixtures of the model tests are written as JSON text, the form in which agents and the
// roster deliver them. A typo in a fixture is the test's own fault, so it stops the run.
namespace tarq::test {

inline QJsonDocument jsonDocument(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON fixture %s: %s", qPrintable(text), qPrintable(error.errorString()));
    return document;
}

inline QJsonObject objectFrom(const QString &text)
{
    return jsonDocument(text).object();
}

inline QJsonArray arrayFrom(const QString &text)
{
    return jsonDocument(text).array();
}

} // namespace tarq::test
