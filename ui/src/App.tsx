import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { AppConfigProvider } from './config/AppConfigProvider';
import { AppLayout } from './layout/AppLayout';
import { AppProgressProvider } from './progress/AppProgressProvider';
import { ConnectScreen } from './screens/connect/ConnectScreen';
import { ProcessingScreen } from './screens/processing/ProcessingScreen';
import { EarningsScreen } from './screens/earnings/EarningsScreen';
import { ImproveScreen } from './screens/improve/ImproveScreen';
import { BuildingScreen } from './screens/building/BuildingScreen';
import { ProfileScreen } from './screens/profile/ProfileScreen';
import { DoneScreen } from './screens/done/DoneScreen';
import { ReviewScreen } from './screens/review/ReviewScreen';

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<AppLayout />}>
        <Route path="/" element={<ProfileScreen />} />
        <Route path="/connect" element={<ConnectScreen />} />
        <Route path="/building" element={<BuildingScreen />} />
        <Route path="/review" element={<ReviewScreen />} />
        <Route path="/processing" element={<ProcessingScreen />} />
        <Route path="/done" element={<DoneScreen />} />
        <Route path="/improve" element={<ImproveScreen />} />
        <Route path="/earnings" element={<EarningsScreen />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}

export function App() {
  return (
    <AppConfigProvider>
      <AppProgressProvider>
        <BrowserRouter>
          <AppRoutes />
        </BrowserRouter>
      </AppProgressProvider>
    </AppConfigProvider>
  );
}
