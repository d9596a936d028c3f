#pragma once

// Answers the next modal dialog of a type as soon as its run has begun: `answer` gets the
// dialog inside the run. The poll belongs to `owner` and ends with the first answer.

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>

template <class Dialog>
void AnswerNextModal(QObject* owner, std::function<void(Dialog*)> answer) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start(5);
}
