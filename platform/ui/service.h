#pragma once
// A user-interface service that a test can answer. Without an answerer the real (modal) Qt dialog
// runs; with one, the answerer gets the request and its result is returned instead, so no test
// ever waits for a user.
#include <functional>
#include <utility>
#include <vector>

namespace ui {

template <class Request, class Result>
class Service {
public:
    using Answerer = std::function<Result(const Request&)>;

    explicit Service(Result (*real)(const Request&)) : real_(real) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    Result operator()(const Request& request) const { return answerer_ ? answerer_(request) : real_(request); }

    void SetAnswerer(Answerer answerer) { answerer_ = std::move(answerer); }
    bool Answered() const { return static_cast<bool>(answerer_); }

private:
    Result (*real_)(const Request&);
    Answerer answerer_;
};

// For tests: while it lives, the service records every request and answers it with the next
// scripted result (or through the given function). A request beyond the script gets `exhausted`
// and counts as unanswered, which the test can check.
template <class Request, class Result>
class Script {
public:
    Script(Service<Request, Result>& service, std::vector<Result> answers, Result exhausted = Result())
        : service_(service), answers_(std::move(answers)), exhausted_(std::move(exhausted))
    {
        install();
    }
    Script(Service<Request, Result>& service, std::function<Result(const Request&)> answer)
        : service_(service), answer_(std::move(answer)), exhausted_()
    {
        install();
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    ~Script() { service_.SetAnswerer({}); }

    const std::vector<Request>& Shown() const { return shown_; }
    int Unanswered() const { return unanswered_; }

private:
    void install()
    {
        service_.SetAnswerer([this](const Request& r) -> Result {
            shown_.push_back(r);
            if (answer_)
                return answer_(r);
            if (next_ < answers_.size())
                return answers_[next_++];
            ++unanswered_;
            return exhausted_;
        });
    }

    Service<Request, Result>& service_;
    std::vector<Result> answers_;
    std::function<Result(const Request&)> answer_;
    Result exhausted_;
    std::vector<Request> shown_;
    std::size_t next_ = 0;
    int unanswered_ = 0;
};

}  // namespace ui
