// Values compiled in by the build (see vite.config.ts).
declare const __KELVOR_SERVICE_URL__: string;
declare const __KELVOR_VERSION__: string;
