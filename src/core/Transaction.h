#pragma once

#include <utility>

namespace corvane {

// A group of changes made as one, for every store that has transactions (the file's pages,
// the statements' storage, a database): begun when made, committed by commit(), rolled back
// when the scope is left without a commit (an exception on the way). A commit that fails has
// ended the group itself, so it is not rolled back again; the commit's error is the one that
// reaches the caller. Groups nest as the store's own begin() calls do.
template <class Store> class Transaction {
public:
    explicit Transaction(Store& store) : store_(&store) {
        if constexpr (requires { store.beginTrans(); }) {
            store.beginTrans();
        } else {
            store.begin();
        }
    }
    ~Transaction() {
        if (store_ != nullptr) {
            try {
                store_->rollback();
            } catch (...) {
                // Leaving by an exception already: the first error is the one to report.
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        Store* store = std::exchange(store_, nullptr);
        if constexpr (requires { store->commitTrans(); }) {
            store->commitTrans();
        } else {
            store->commit();
        }
    }

private:
    Store* store_;
};

} // namespace corvane
