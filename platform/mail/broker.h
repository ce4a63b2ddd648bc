#pragma once
// The broker of the e-mail library: loads a message file and hands it out as a mail item.
#include "platform/mail/mailitem.h"

#include <memory>

namespace mail {

class Broker {
public:
    // Forgets the loaded message.
    void Reset() { item_.reset(); }
    // Reads a .eml or .msg file (by extension, any letter case); EMailError when it cannot.
    // Flags are reserved and must be 0.
    void AddFile(const QString& fileName, int flags);
    // The loaded message, or null when none is loaded.
    std::shared_ptr<const MailMessage> GetMailItem() const { return item_; }

private:
    std::shared_ptr<const MailMessage> item_;
};

class CoBroker {
public:
    static std::shared_ptr<Broker> Create() { return std::make_shared<Broker>(); }
};

}  // namespace mail
