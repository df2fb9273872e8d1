#pragma once

#include "platform/scheduler.h"
#include "platform/weakself.h"
#include "platform/workspace.h"
#include "setup/onboardingmodel.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace mivo {

class AppDelegate;

// The names the user knows the saved applications by, in the same order: an application is saved
// by its desktop entry's name ("org.gnome.Nautilus"), which the installed entry maps to the name
// it shows ("Files"). A saved application that is not installed keeps its saved name.
QStringList applicationNames(const QStringList& saved);

// The application's side of the first-run setup: shows the setup window for the delegate, gives
// the setup model its callbacks, feeds it every second with the filter, key and block-list state,
// notices the desktop's settings program being opened, and on finishing leaves the "onboarded"
// marker in the data folder so that later launches skip setup.
//
// Main thread only. Everything it hands out holds the delegate and this binding weakly and does
// nothing once they are gone. Owned next to the delegate (through its showOnboarding hook), so
// it lives as long as the delegate.
class OnboardingBinding final {
public:
    OnboardingBinding();
    ~OnboardingBinding();
    OnboardingBinding(const OnboardingBinding&) = delete;
    OnboardingBinding& operator=(const OnboardingBinding&) = delete;

    // Starts setup: ejects the installer, makes the model with its callbacks, starts watching for
    // the settings program and the poll, shows the window at the top right above other windows,
    // and refreshes the model's step 1.2 s later. The launch calls it at most once; a second call
    // stops the earlier poll and observer first.
    void showOnboarding(AppDelegate& delegate);
    // Ends setup (the model's finish): writes the marker, stops the poll and the observer, closes
    // the window and lets the model go.
    void finishOnboarding();
    // Copies the filter, key and block-list state into the model; asks the filter manager for a
    // fresh state, which the next poll sees.
    void pollOnboardingFilter();

    // The setup model while setup runs; null before and after.
    OnboardingModel* onboarding() const { return onboarding_.get(); }
    // The poll's timer (stopped once setup finished), and whether the settings program is
    // watched for.
    const TimerHandle* onboardingTimer() const { return onboardingTimer_.get(); }
    bool observingSettings() const { return settingsObserver_ != nullptr; }

    static constexpr std::chrono::milliseconds pollInterval{1000};
    static constexpr std::chrono::milliseconds firstRefreshDelay{1200};
    // The window's title.
    static constexpr char kWindowTitle[] = "Set up Mivo";

private:
    void settingsLaunched(const std::optional<RunningApplication>& launched);
    void stepChanged(OnboardingModel::Step step);

    WeakRef<AppDelegate> delegate_;
    // Owned while setup runs.
    std::shared_ptr<OnboardingModel> onboarding_;
    // The model the setup window's view observes: it lives as long as that view, past the end of
    // setup, so that the closed window never shows a vanished model.
    std::shared_ptr<OnboardingModel> shown_;
    std::unique_ptr<WorkspaceObservation> settingsObserver_;
    std::unique_ptr<TimerHandle> onboardingTimer_;
    std::unique_ptr<TimerHandle> firstRefresh_;
    WeakSelf<OnboardingBinding> self_;
    // The saved applications last looked up, and their names: installed entries are read again
    // only when the saved list changes.
    QStringList appsShown_;
    QStringList names_;
    bool appsNamed_ = false;
};

} // namespace mivo
