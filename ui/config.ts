// Configuration compiled into the interface; nothing here is read at run time.
export const SERVICE_URL: string = __KELVOR_SERVICE_URL__;
export const APP_VERSION: string = __KELVOR_VERSION__;
