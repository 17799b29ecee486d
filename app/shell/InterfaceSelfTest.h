#pragma once

#include <QString>

class QQmlApplicationEngine;

namespace tarq {

class Backend;

// The --self-test-ui mode: drives the loaded window through one whole demo task without a
// user. It creates the project "Калькулятор" in the run's temporary folder, adds the workflow
// template when asked, sends the calculator request, pictures the window at the plan review
// ("network-active.png") and at each question ("question.png", answered with its first
// option), writes the completed task's state ("task-state.json"), tours nine pages with a
// picture of each, and renames the task through the window's inline rename editor. Pictures
// and state go into outputFolder, which is made with its parents.
//
// Returns 0 when the rename took, 1 without running when outputFolder is empty or cannot be
// made, 2 when the task ends in another phase than COMPLETED, 3 without a window at the end,
// 4 when a tour picture cannot be saved, 5 when no outcome came within limitMs, 6 when no task
// carries the new title, 7 when the window has no rename editor.
int runInterfaceSelfTest(const QQmlApplicationEngine &engine, Backend &backend,
    const QString &outputFolder, bool workflowDemo, const QString &temporaryFolder,
    int limitMs = 60000);

} // namespace tarq
