/*
 * Runs the export with the standard services and returns its exit status.
 */
#include "export_run.h"

int main(int argc, char** argv) {
    return exporter::run_export(argc, argv, exporter::standard_services());
}
