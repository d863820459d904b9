#pragma once

#include <memory>

class RZCasesController;

// A screen that works through the one cases controller; it is handed the controller before
// it comes on screen.
class RZCasesControllerReceiver
{
public:
    virtual ~RZCasesControllerReceiver() = default;
    virtual void setCasesController(const std::shared_ptr<RZCasesController> &casesController) = 0;
};
