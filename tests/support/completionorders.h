#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mivo::test {

// Goes through every order in which operations that wait for an answer can be answered, depth
// first. A run asks at each step which of the waiting operations is answered next (pick); next()
// then moves on to the run with the next order, until every order has been run.
class CompletionOrders {
public:
    // The index of the operation to answer at this step, out of `waiting` ones.
    std::size_t pick(std::size_t waiting)
    {
        if (step_ >= picks_.size())
            picks_.push_back(0);
        choices_.resize(step_ + 1);
        choices_[step_] = waiting;
        return picks_[step_++];
    }

    // Prepares the next order; false when the run just made was the last one.
    bool next()
    {
        picks_.resize(step_);
        choices_.resize(step_);
        step_ = 0;
        ++runs_;
        while (!picks_.empty()) {
            if (picks_.back() + 1 < choices_.back()) {
                ++picks_.back();
                return true;
            }
            picks_.pop_back();
            choices_.pop_back();
        }
        return false;
    }

    // The picks of the current run so far, for failure messages.
    std::string text() const
    {
        std::string text = "order";
        for (std::size_t i = 0; i < step_ && i < picks_.size(); ++i)
            text += ' ' + std::to_string(picks_[i]);
        return text;
    }

    // How many runs next() has finished.
    int runs() const { return runs_; }

private:
    std::vector<std::size_t> picks_;
    std::vector<std::size_t> choices_;
    std::size_t step_ = 0;
    int runs_ = 0;
};

} // namespace mivo::test
