/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BACKEND_MODE?: string;
  readonly VITE_API_URL?: string;
  readonly VITE_API_KEY?: string;
  readonly VITE_RUNPOD_ENDPOINT_ID?: string;
  readonly VITE_RUNPOD_API_KEY?: string;
  readonly VITE_RUNPOD_API_BASE?: string;
}
