/*
 * Wraps another sink so that each byte goes first to that sink and then to a log file. At the end
 * of a slice both are brought up to date, which lets a reader follow the log during the run.
 */
#include "sim/tool/serial_log.h"

#include "sim/io/output_file.h"

namespace brindle::sim::tool {
namespace {

class LoggedSink final : public SerialSink {
public:
    LoggedSink(std::unique_ptr<SerialSink> main, const std::string& path)
        : main_(std::move(main)), file_(path, "--serial-log", Placement::InPlace) {}

    void put(uint8_t byte) override {
        // bytes() is not virtual and reads this object's own counter, so the wrapper has to count
        // as well.
        ++bytes_;
        main_->put(byte);
        const char c = static_cast<char>(byte);
        file_.write(std::string_view(&c, 1));
    }
    void slice_end() override {
        main_->slice_end();
        file_.flush();
    }
    void finish() override {
        // The log is committed first, so it is complete even when the main sink's finish() throws.
        file_.commit();
        main_->finish();
    }
    bool reader_gone() const override { return main_->reader_gone(); }
    std::string delivery_note() const override { return main_->delivery_note(); }

private:
    std::unique_ptr<SerialSink> main_;
    OutputFile file_;
};

}  // namespace

std::unique_ptr<SerialSink> make_logged_sink(std::unique_ptr<SerialSink> main, const std::string& path) {
    return std::make_unique<LoggedSink>(std::move(main), path);
}

}  // namespace brindle::sim::tool
