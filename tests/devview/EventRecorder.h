// An event sink that writes down every event of a control, with its arguments.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/component/Interfaces.h"

class EventRecorder final : public component::IEventSink {
  public:
    struct Event {
        component::DISPID id = 0;
        // By-reference arguments are kept as the value they had when the event fired.
        std::vector<component::CVariant> args;
        std::vector<std::uint16_t> types;

        std::int32_t Long(std::size_t i) const {
            std::int32_t v = -12345;
            args.at(i).ToI4(&v);
            return v;
        }
    };

    void OnEvent(component::DISPID id, std::span<component::CVariant> args) override {
        Event e{id, {}, {}};
        for (component::CVariant& a : args) {
            e.types.push_back(a.Type());
            e.args.push_back(a.I2Target() != nullptr ? component::CVariant::I2(*a.I2Target()) : a);
            if (clearKeyCode && a.I2Target() != nullptr) {
                *a.I2Target() = 0;
            }
        }
        events.push_back(std::move(e));
    }
    // Events other than pointer moves.
    std::vector<Event> Clicks() const {
        std::vector<Event> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [](const Event& e) { return e.id != 5; });
        return out;
    }

    std::vector<Event> events;
    bool clearKeyCode = false;
};
