#pragma once

#include "app/Window.h"

class QLabel;
class QTimer;

namespace corvane::app {

// The splash: the program's name on dark teal while it starts; after five seconds its timer
// hands over to Database Selection.
class frmSplash : public app::Window {
    Q_OBJECT
public:
    static constexpr int kInterval = 5000; // ms

    explicit frmSplash(app::Program& program);

    // Tests run the hand-over sooner; 0 goes back to kInterval.
    static void setIntervalForTests(int ms);

public slots:
    void Timer1_Timer();

private:
    QTimer* Timer1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
};

} // namespace corvane::app
